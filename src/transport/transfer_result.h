// TransferResult: how one transfer of the HTTP client ended.
//
// Done: the answer arrived whole (whatever its HTTP status). Pending: the
// sender's deadline passed first; the transfer stays in the client and
// CurlHelper::ResumeQuery finishes it. Failed: libcurl (or the client's own
// checks, in libcurl's terms) gave up, with the CURLcode that says why. A
// pending transfer has no code yet, so it can never be read as one.
#pragma once

#include <cstdint>
#include <iosfwd>

#include <curl/curl.h>

namespace corvane::vantor {

class TransferResult {
 public:
  enum class State : uint8_t { kDone, kPending, kFailed };

  // Done for CURLE_OK, else failed with `code`.
  static constexpr TransferResult Of(CURLcode code) noexcept {
    return TransferResult(code == CURLE_OK ? State::kDone : State::kFailed, code);
  }
  static constexpr TransferResult Pending() noexcept {
    return TransferResult(State::kPending, CURLE_OK);
  }

  constexpr State state() const noexcept { return state_; }
  constexpr bool done() const noexcept { return state_ == State::kDone; }
  constexpr bool pending() const noexcept { return state_ == State::kPending; }
  constexpr bool failed() const noexcept { return state_ == State::kFailed; }
  // libcurl's code: CURLE_OK unless failed.
  constexpr CURLcode code() const noexcept { return code_; }

  friend constexpr bool operator==(const TransferResult&, const TransferResult&) = default;

 private:
  constexpr TransferResult(State state, CURLcode code) noexcept : state_(state), code_(code) {}

  State state_;
  CURLcode code_;
};

// "done", "pending" or "failed: 28 (Timeout was reached)", for test output.
std::ostream& operator<<(std::ostream& out, TransferResult result);

}  // namespace corvane::vantor
