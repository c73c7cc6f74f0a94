#include "platform/process_liveness.h"

#include <windows.h>

namespace corvane::vantor {

bool ProcessIsGone(int32_t pid) noexcept {
  const DWORD id = static_cast<DWORD>(pid);
  // Process ids are multiples of four; 0 is the idle process, never a holder.
  if (id == 0 || id % 4 != 0) return true;
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  // Ended, but kept by someone's handle: its id is not reused until then.
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace corvane::vantor
