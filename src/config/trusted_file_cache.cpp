#include "config/trusted_file_cache.h"

namespace corvane::vantor {

TrustedFileCache::Entry TrustedFileCache::Get(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(path);
  if (found != entries_.end()) return found->second;
  Entry entry;
  auto bytes = std::make_shared<std::string>();
  entry.result = ReadConfigFile(path, bytes.get());
  if (entry.result.verdict == ConfigFileVerdict::kOk) entry.bytes = std::move(bytes);
  entries_.emplace(path, entry);
  return entry;
}

}  // namespace corvane::vantor
