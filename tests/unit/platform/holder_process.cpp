#include "holder_process.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/shared_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace corvane::vantor::platform_test {

namespace {

constexpr const char* kHolderVariable = "VANTOR_TEST_SLOT_HOLDER";

// The holder's side: takes the lock and keeps it until killed.
[[noreturn]] void HoldLock(const std::string& name, bool exclusive) {
  SharedMemoryBlock block;
  std::error_code error;
  const SharedMemoryOpen opened = block.Open(name, kSharedSlotLockBytes, &error);
  if (opened != SharedMemoryOpen::kAttached && opened != SharedMemoryOpen::kCreated) {
    std::_Exit(10);
  }
  for (int i = 0;
       i < 2000 && !TryLockSharedSlot(block.data(), exclusive, std::chrono::microseconds(100));
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

#ifdef _WIN32
// The test program started as a holder: "e:NAME" or "s:NAME" in the
// environment. Runs before main.
[[maybe_unused]] const bool g_is_holder = [] {
  const char* spec = std::getenv(kHolderVariable);
  if (!spec || (spec[0] != 'e' && spec[0] != 's') || spec[1] != ':') return false;
  HoldLock(spec + 2, spec[0] == 'e');
}();
#endif

}  // namespace

HolderProcess::~HolderProcess() {
  if (pid_ != 0) Kill();
}

#ifdef _WIN32

bool HolderProcess::Start(const std::string& block_name, bool exclusive) {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n == 0 || n == MAX_PATH) {
    error_ = "no program path";
    return false;
  }
  const std::string spec = std::string(exclusive ? "e:" : "s:") + block_name;
  SetEnvironmentVariableA(kHolderVariable, spec.c_str());
  std::wstring command = L"\"" + std::wstring(exe) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA(kHolderVariable, nullptr);
  if (!ok) {
    error_ = "CreateProcessW failed: " + std::to_string(GetLastError());
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = static_cast<int32_t>(pi.dwProcessId);
  return true;
}

bool HolderProcess::Kill() {
  if (!process_) return false;
  const bool killed =
      TerminateProcess(process_, 9) != 0 && WaitForSingleObject(process_, 20000) == WAIT_OBJECT_0;
  if (!killed) error_ = "TerminateProcess failed: " + std::to_string(GetLastError());
  CloseHandle(process_);
  process_ = nullptr;
  return killed;
}

#else

bool HolderProcess::Start(const std::string& block_name, bool exclusive) {
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) HoldLock(block_name, exclusive);
  pid_ = pid;
  return true;
}

bool HolderProcess::Kill() {
  if (pid_ == 0) return false;
  const pid_t pid = pid_;
  pid_ = 0;
  int status = 0;
  if (::kill(pid, SIGKILL) != 0 || waitpid(pid, &status, 0) != pid) {
    error_ = "kill failed";
    return false;
  }
  return true;
}

#endif

}  // namespace corvane::vantor::platform_test
