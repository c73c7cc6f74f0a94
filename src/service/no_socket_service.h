// NoSocketService: a no-socket handle (VTDL_NO_SOCKET). The host sends the
// requests itself: the service composes each request for it, turns the
// host's response into a result and a cache entry, and answers questions
// from that cache only. Private to the service layer.
#pragma once

#include <cstdint>

#include "service/bucket_service.h"
#include "service/vtd_operation.h"

namespace corvane::vantor {

class ServiceContext;

class NoSocketService final : public VtdOperation {
 public:
  explicit NoSocketService(ServiceContext& context);
  ~NoSocketService() override;

  int32_t Initialize() override;
  int32_t SetStopEvent() override;
  int32_t RefreshConfig() override;
  int32_t Deinitialize() override;

  int32_t Query(const void* keys, const uint8_t* input, uint32_t input_size,
                vtResultStruct* result) override;
  int32_t FreeBucket(uint64_t bucket_id) override;
  int32_t ComposeHTTPRequestInfo(const void* keys, const uint8_t* input, uint32_t input_size,
                                 vtHTTPRequestInfo* info) override;
  int32_t ComposeResultHandle(const vtHTTPResponseInfo* response, vtResultStruct* result) override;

 private:
  ServiceContext& context_;
  BucketService buckets_;
};

}  // namespace corvane::vantor
