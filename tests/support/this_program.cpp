#include "support/this_program.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

#include "support/windows_process.h"

namespace corvane::vantor::support {

ThisProgramAs::~ThisProgramAs() { Kill(); }

int RunThisProgramAs(const std::string& test_name, const Environment& env,
                     const std::string& output_path, std::chrono::milliseconds timeout) {
  ThisProgramAs child;
  if (!child.Start(test_name, env, output_path)) return -1;
  return child.Wait(timeout);
}

#ifdef _WIN32

namespace {

// This process's environment with `env` in place of variables of the same
// names, as a block for CreateProcessW.
std::wstring EnvironmentBlock(const Environment& env) {
  std::wstring block;
  if (wchar_t* mine = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = mine; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      bool replaced = false;
      for (const auto& [name, value] : env) {
        const std::wstring prefix = WideOf(name) + L"=";
        replaced = replaced || _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
      }
      if (!replaced) block += text + L'\0';
    }
    ::FreeEnvironmentStringsW(mine);
  }
  for (const auto& [name, value] : env) block += WideOf(name) + L"=" + WideOf(value) + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

bool ThisProgramAs::Start(const std::string& test_name, const Environment& env,
                          const std::string& output_path) {
  Kill();
  wchar_t exe[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n == 0 || n == MAX_PATH) {
    error_ = "no program path";
    return false;
  }
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + WideOf(test_name);
  std::wstring block = EnvironmentBlock(env);
  PROCESS_INFORMATION pi{};
  DWORD start_error = 0;
  if (!StartWindowsProgram(exe, command, block.data(), output_path, &pi, &start_error)) {
    error_ = "CreateProcessW failed: " + std::to_string(start_error);
    return false;
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  id_ = static_cast<int32_t>(pi.dwProcessId);
  return true;
}

int ThisProgramAs::Wait(std::chrono::milliseconds timeout) {
  if (!process_) return -1;
  int code = -1;
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    if (::GetExitCodeProcess(process_, &exit_code)) code = static_cast<int>(exit_code);
    ::CloseHandle(process_);
    process_ = nullptr;
  } else {
    error_ = "it did not end in time";
    Kill();
  }
  return code;
}

bool ThisProgramAs::Kill() {
  if (!process_) return false;
  const bool killed = ::TerminateProcess(process_, 9) != 0 &&
                      ::WaitForSingleObject(process_, 20000) == WAIT_OBJECT_0;
  if (!killed) error_ = "TerminateProcess failed: " + std::to_string(::GetLastError());
  ::CloseHandle(process_);
  process_ = nullptr;
  return killed;
}

#else

bool ThisProgramAs::Start(const std::string& test_name, const Environment& env,
                          const std::string& output_path) {
  Kill();
  // Everything the child needs is made before fork(): between fork() and
  // exec() it only calls async-signal-safe functions.
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : env) {
      replaced = replaced || std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
    }
    if (!replaced) entries.emplace_back(*e);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test_name;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  const int out = ::open(output_path.empty() ? "/dev/null" : output_path.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    error_ = std::string("no output file: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) {
    error_ = std::string("fork failed: ") + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  id_ = pid;
  return true;
}

int ThisProgramAs::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) {
      error_ = "waitpid failed";
      pid_ = 0;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "it did not end in time";
      Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

bool ThisProgramAs::Kill() {
  if (pid_ <= 0) return false;
  const pid_t pid = pid_;
  pid_ = 0;
  int status = 0;
  const bool sent = ::kill(pid, SIGKILL) == 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const bool killed = sent && got == pid && WIFSIGNALED(status);
  if (!killed) error_ = "it was not killed";
  return killed;
}

#endif

}  // namespace corvane::vantor::support
