// Which bucket carries each question in flight, keyed by the question's uri
// (compared byte for byte), so that a second caller with the same question
// can join the first one's bucket.
//
// The table keeps no copy of a uri: an entry refers to the uri text it was
// registered with (the bucket's own question), which must stay in place and
// unchanged until the entry is deleted. The hash of a uri is computed before
// the table's lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "logging/log.h"

namespace corvane::vantor {

class BucketStateCache : public CommonLogger {
 public:
  static constexpr uint64_t kNotFound = ~uint64_t{0};

  // Room for `expected` entries is made at once.
  explicit BucketStateCache(std::shared_ptr<CCNamedLog> logger, size_t expected = 0);
  BucketStateCache(const BucketStateCache&) = delete;
  BucketStateCache& operator=(const BucketStateCache&) = delete;
  virtual ~BucketStateCache();

  // The bucket registered for `uri`, or kNotFound.
  uint64_t Check(std::string_view uri);

  // The bucket already registered for `uri`; when there is none, registers
  // `id` (referring to the text of `uri`) and returns it.
  uint64_t CheckAndInsert(std::string_view uri, uint64_t id);

  // True when an entry for `uri` was found and removed.
  bool Delete(std::string_view uri);

  size_t Size() const;

 private:
  struct Key {
    std::string_view uri;
    size_t hash;
    bool operator==(const Key& other) const noexcept { return uri == other.uri; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept { return key.hash; }
  };
  static Key MakeKey(std::string_view uri) noexcept {
    return Key{uri, std::hash<std::string_view>{}(uri)};
  }

  mutable std::mutex lock_;
  std::unordered_map<Key, uint64_t, KeyHash> map_;
};

}  // namespace corvane::vantor
