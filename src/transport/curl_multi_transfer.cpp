// CurlHelper's transfers that may change threads: the calling thread drives
// the multi handle until its deadline, and when the transfer is not done by
// then another thread resumes it where it stood (the handle stays in the
// client's multi handle meanwhile, its connection with it).
#include "transport/curl_helper.h"

namespace corvane::vantor {

TransferResult CurlHelper::SendQueryUntil(const std::string& url, const void* body,
                                          int32_t bodySize, int32_t method,
                                          const std::shared_ptr<VtConfigure>& configuration,
                                          std::chrono::steady_clock::time_point deadline,
                                          std::string_view body_header) {
  deadline_ = deadline;
  has_deadline_ = true;
  const TransferResult result = SendQuery(url, body, bodySize, method, configuration, body_header);
  has_deadline_ = false;
  return result;
}

TransferResult CurlHelper::ResumeQuery(const std::shared_ptr<VtConfigure>& configuration) {
  if (!transfer_added_ && !has_parked_result_) return TransferResult::Of(CURLE_FAILED_INIT);
  return FinishQuery(PerformQuery(configuration), pending_linked_);
}

}  // namespace corvane::vantor
