// The command line of the vantor tool.
#pragma once

#include "options.h"

namespace vantor_tool {

// Parses argv into `o`. -1 when a command is to run; otherwise the exit code
// to leave with (0 after printing help, 2 for bad usage, with the reason).
int ParseCommandLine(int argc, char** argv, Options* o);

}  // namespace vantor_tool
