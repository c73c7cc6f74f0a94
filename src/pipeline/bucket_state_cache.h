// Which bucket carries each question in flight, keyed by the question's uri
// (compared byte for byte), so that a second caller with the same question
// can join the first one's bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/query_types.h"
#include "logging/log.h"

namespace corvane::vantor {

class BucketStateCache : public CommonLogger {
 public:
  static constexpr uint64_t kNotFound = ~uint64_t{0};

  explicit BucketStateCache(std::shared_ptr<CCNamedLog> logger);
  BucketStateCache(const BucketStateCache&) = delete;
  BucketStateCache& operator=(const BucketStateCache&) = delete;
  virtual ~BucketStateCache();

  // The bucket registered for `query.uri`, or kNotFound.
  uint64_t Check(const QUERY_INFO& query);

  // The bucket already registered for `query.uri`; when there is none,
  // registers `id` and returns it.
  uint64_t CheckAndInsert(const QUERY_INFO& query, uint64_t id);

  // True when an entry for `query.uri` was found and removed.
  bool Delete(const QUERY_INFO& query);

  size_t Size() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, uint64_t> map_;
};

}  // namespace corvane::vantor
