// Placeholder front end: writes nothing until the log writer lands.
#include "logging/log.h"

#include <mutex>

namespace corvane::vantor {

CCNamedLog::CCNamedLog(std::shared_ptr<CCLog> log, std::wstring tag)
    : log_(std::move(log)), tag_(std::move(tag)), narrow_tag_(WideToUtf8(tag_)) {}

bool CCNamedLog::IsLevelEnabled(unsigned) const noexcept { return false; }

void CCNamedLog::Write(unsigned, const char*, const char*, int, std::string_view) const {}

namespace {
std::mutex g_mu;
std::shared_ptr<CCNamedLog>& Slot() {
  static std::shared_ptr<CCNamedLog> s = std::make_shared<CCNamedLog>(nullptr, L"GLOB");
  return s;
}
}  // namespace

std::shared_ptr<CCNamedLog> GlobalNamedLog() {
  std::lock_guard<std::mutex> l(g_mu);
  return Slot();
}

void SetGlobalNamedLog(std::shared_ptr<CCNamedLog> log) {
  std::lock_guard<std::mutex> l(g_mu);
  if (log) Slot() = std::move(log);
}

}  // namespace corvane::vantor
