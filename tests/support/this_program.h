// The test program started again as a second process that runs one test of
// its own (a helper test that skips unless its environment names its work):
// a separate process on Linux and on Windows alike, with its own address
// space, handles and locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::vantor::support {

using Environment = std::vector<std::pair<std::string, std::string>>;

class ThisProgramAs {
 public:
  ThisProgramAs() = default;
  ThisProgramAs(const ThisProgramAs&) = delete;
  ThisProgramAs& operator=(const ThisProgramAs&) = delete;
  ~ThisProgramAs();  // kills it when still running

  // Starts this program with --gtest_filter=`test_name` and `env` added to
  // its environment; stdout and stderr go to `output_path` (empty: nowhere).
  bool Start(const std::string& test_name, const Environment& env,
             const std::string& output_path = {});
  // Its exit code once it ended; -1 when it did not end within `timeout`
  // (it is killed then) or did not start.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Kills it and waits for its end: true when it was running and is gone.
  bool Kill();
  // Its process id from Start() on, kept after it ended.
  int32_t pid() const { return id_; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  int32_t id_ = 0;
#ifdef _WIN32
  void* process_ = nullptr;
#else
  int pid_ = 0;
#endif
};

// Start() and Wait() in one: the helper test's exit code, -1 when it could
// not run or took longer than `timeout`.
int RunThisProgramAs(const std::string& test_name, const Environment& env,
                     const std::string& output_path = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace corvane::vantor::support
