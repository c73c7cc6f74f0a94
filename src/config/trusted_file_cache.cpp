#include "config/trusted_file_cache.h"

#include <filesystem>
#include <system_error>

#include "platform/path_text.h"

namespace corvane::vantor {

std::string CaBundleFile(const std::string& ca_info_path) {
  if (ca_info_path.empty()) return ca_info_path;
  std::error_code ec;
  const std::filesystem::path path = Utf8ToPath(ca_info_path);
  if (!std::filesystem::is_directory(path, ec)) return ca_info_path;
  return PathToUtf8(path / "curl-ca-bundle.crt");
}

TrustedFileCache::Entry TrustedFileCache::Get(const std::string& path) {
  MutexLock lock(mutex_);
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
