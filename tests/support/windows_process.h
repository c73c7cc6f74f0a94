// Starting a Windows program for a test: its command line from UTF-8 text,
// its standard output and error in a file. Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace corvane::vantor::support {

inline std::wstring WideOf(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Starts `program` with the command line `command`, its standard output and
// error going to `output_path` (nowhere when empty) and the environment block
// `environment` (CREATE_UNICODE_ENVIRONMENT; null: this process's). On
// success `*process` holds its handles; else false with the system's error.
inline bool StartWindowsProgram(const std::wstring& program, std::wstring command,
                                wchar_t* environment, const std::string& output_path,
                                PROCESS_INFORMATION* process, DWORD* error) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE out = ::CreateFileW(output_path.empty() ? L"NUL" : WideOf(output_path).c_str(),
                                   GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    *error = ::GetLastError();
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  *process = PROCESS_INFORMATION{};
  const DWORD flags = CREATE_NO_WINDOW | (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  const BOOL started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        flags, environment, nullptr, &startup, process);
  *error = started ? 0 : ::GetLastError();
  ::CloseHandle(out);
  return started != FALSE;
}

}  // namespace corvane::vantor::support

#endif  // _WIN32
