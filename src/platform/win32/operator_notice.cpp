#include "platform/operator_notice.h"

#include <windows.h>

#include <string>

#include "platform/code_page.h"

namespace corvane::vantor {
namespace {

// The event source the notice is logged under. No message file is
// registered for it, so the Event Viewer shows the text as the event's only
// insertion string (with a line saying the source's description is
// missing); the event is there, which is what an operator looks for.
constexpr wchar_t kEventSource[] = L"vantorlib";
constexpr DWORD kEventId = 1;

}  // namespace

// Neither call waits on anything of the library's: the debugger output is a
// local call, and the event log is reached through the event log service's
// local RPC endpoint, which answers at once (RegisterEventSourceW fails
// rather than waits when the service is not running).
void WriteOperatorNotice(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::wstring wide = Utf8ToWide(text);
  ::OutputDebugStringW(wide.c_str());
  HANDLE source = ::RegisterEventSourceW(nullptr, kEventSource);
  if (!source) return;
  const wchar_t* strings[] = {wide.c_str()};
  ::ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kEventId, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

}  // namespace corvane::vantor
