/*
 * Turns a transfer's outcome into text, adding libcurl's numeric code and its description only for
 * a failure.
 */
#include "transport/transfer_result.h"

#include <ostream>

namespace corvane::vantor {

std::ostream& operator<<(std::ostream& out, TransferResult result) {
  switch (result.state()) {
    case TransferResult::State::kDone:
      return out << "done";
    case TransferResult::State::kPending:
      return out << "pending";
    // Breaks instead of returning, so every path through the function ends in a return.
    case TransferResult::State::kFailed:
      break;
  }
  return out << "failed: " << static_cast<int>(result.code()) << " ("
             << curl_easy_strerror(result.code()) << ")";
}

}  // namespace corvane::vantor
