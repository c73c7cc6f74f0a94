#include "holder_process.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/shared_memory.h"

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

// The test program started as a holder: "e:NAME" or "s:NAME" in the
// environment. Runs before main.
[[maybe_unused]] const bool g_is_holder = [] {
  const char* role = std::getenv(kHolderVariable);
  if (!role || (role[0] != 'e' && role[0] != 's') || role[1] != ':') return false;
  HoldLock(role + 2, role[0] == 'e');
}();

}  // namespace

bool HolderProcess::Start(const std::string& block_name, bool exclusive) {
  // It holds before main: no test of it runs.
  const std::string role = std::string(exclusive ? "e:" : "s:") + block_name;
  if (!child_.Start("-*", {{kHolderVariable, role}})) {
    error_ = child_.error();
    return false;
  }
  pid_ = child_.pid();
  return true;
}

bool HolderProcess::Kill() {
  if (child_.Kill()) return true;
  error_ = child_.error();
  return false;
}

}  // namespace corvane::vantor::platform_test
