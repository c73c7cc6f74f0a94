// A second process that maps a named shared-memory block and takes the lock
// in its first slot (exclusive or shared), then waits, holding it, until the
// test kills it: the test program itself, started again with the block's name
// in its environment (support::ThisProgramAs), on Linux and Windows alike.
#pragma once

#include <cstdint>
#include <string>

#include "support/this_program.h"

namespace corvane::vantor::platform_test {

class HolderProcess {
 public:
  HolderProcess() = default;
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;
  // (The destructor of child_ kills it when still running.)

  // Starts the process; it takes the lock soon after (SharedSlotHeldBy).
  bool Start(const std::string& block_name, bool exclusive);
  // Kills it and waits until it has ended.
  bool Kill();
  int32_t pid() const noexcept { return pid_; }
  const std::string& error() const noexcept { return error_; }

 private:
  support::ThisProgramAs child_;
  int32_t pid_ = 0;
  std::string error_;
};

}  // namespace corvane::vantor::platform_test
