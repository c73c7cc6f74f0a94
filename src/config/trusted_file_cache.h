// The bytes of the trust files a handle's connections use (the CA bundle, the
// CRL file), read once per path from the descriptor the trust checks ran on
// (ReadConfigFile: no link, a regular file, owned by root or the effective
// user, not writable by group or others) and shared by every connection of
// the handle. libcurl is given these bytes, never the path: a file swapped or
// relinked after the check cannot reach it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/thread_annotations.h"
#include "platform/config_file_read.h"

namespace corvane::vantor {

// The CA bundle file a CaInfoPath value names: the value itself, or, when
// it names an existing folder, "curl-ca-bundle.crt" in that folder.
std::string CaBundleFile(const std::string& ca_info_path);

class TrustedFileCache {
 public:
  struct Entry {
    ConfigFileResult result;                   // the verdict of the one read
    std::shared_ptr<const std::string> bytes;  // null unless result is kOk
  };

  // The file at `path` (narrow, as the file system spells it), read and
  // checked on its first request; later requests for the same path get the
  // same bytes and verdict. Thread-safe.
  Entry Get(const std::string& path);

 private:
  Mutex mutex_;
  std::map<std::string, Entry> entries_ VT_GUARDED_BY(mutex_);
};

}  // namespace corvane::vantor
