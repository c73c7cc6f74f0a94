// A message an operator must see when the library's own log cannot take it
// (the log file could not be opened): written where someone watching the
// machine looks, whatever the log settings say. On Linux that is the system
// log (facility user, priority error), which is also where the library's
// debugger output goes; on Windows the debugger output and the Application
// event log.
#pragma once

#include <string_view>

namespace corvane::vantor {

// Sends `text` (one line; a trailing line feed is dropped) to those places.
void WriteOperatorNotice(std::string_view text);

}  // namespace corvane::vantor
