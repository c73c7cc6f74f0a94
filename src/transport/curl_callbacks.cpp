/*
 * Connects libcurl's C callbacks to the client's context structs, which arrive as untyped
 * pointers. Header lines feed both the framing and the max-age value; body bytes go through the
 * framing, if there is one, and reach the body through AppendBounded. The return value steers
 * libcurl: a count other than the one offered, or a non-zero progress answer, ends the transfer.
 */
#include "transport/curl_callbacks.h"

#include <algorithm>
#include <limits>

#include "platform/code_page.h"

namespace corvane::vantor {

size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* context) {
  const size_t total = size * count;
  auto* ctx = static_cast<HeaderCallbackContext*>(context);
  if (!data || !ctx) return total;
  if (ctx->framing) ctx->framing->OnHeaderLine(std::string_view(data, total));
  const HeaderLineInfo info = ReadHeaderLine(std::string_view(data, total));
  // Only the last response's max-age counts.
  if (info.starts_response) ctx->max_age = 0;
  if (info.has_max_age) ctx->max_age = info.max_age;
  if (ctx->verbose && !info.service_header.empty() && log_detail::Enabled(ctx->logger, VT_DEBUG)) {
    VT_LOG(ctx->logger, VT_DEBUG, "[X_HEADER] {0}", AnsiToWide(info.service_header));
  }
  return total;
}

namespace {

// Appends to the body unless that would pass the limit.
bool AppendBounded(WriteCallbackContext& ctx, const uint8_t* data, size_t total) {
  std::vector<uint8_t>& body = *ctx.body;
  // Compares with the room left instead of adding, so the sum cannot wrap; min keeps the
  // subtraction from going below zero. With limit 100 and 90 bytes held, 20 more exceed the 10
  // left.
  if (total > ctx.limit - std::min(body.size(), ctx.limit)) {
    ctx.limit_exceeded = true;
    body.clear();
    return false;
  }
  // With capacity 40, needed 50 and limit 64, doubling gives 80 and the reserve is cut to 64.
  const size_t needed = body.size() + total;
  if (needed > body.capacity()) {
    // Doubling, but never reserving past the limit.
    body.reserve(std::min(std::max(needed, body.capacity() * 2), ctx.limit));
  }
  body.insert(body.end(), data, data + total);
  return true;
}

}  // namespace

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* context) {
  auto* ctx = static_cast<WriteCallbackContext*>(context);
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return 0;
  const size_t total = size * count;
  if (!ctx || !ctx->body || !data || total == 0) return total;
  if (ctx->framing) {
    auto append = [ctx](const uint8_t* bytes, size_t n) { return AppendBounded(*ctx, bytes, n); };
    if (!ctx->framing->OnBody(data, total, append)) {
      // Pieces decoded before the failure may already be in the body, so it is emptied here as
      // well.
      ctx->body->clear();
      return 0;
    }
    return total;
  }
  return AppendBounded(*ctx, reinterpret_cast<const uint8_t*>(data), total) ? total : 0;
}

int CurlDebugCallback(CURL* /*handle*/, curl_infotype type, char* data, size_t size,
                      void* context) {
  if (type != CURLINFO_TEXT || !data || size < 2) return 0;
  auto* ctx = static_cast<DebugCallbackContext*>(context);
  if (!ctx || !log_detail::Enabled(ctx->logger, VT_DEBUG)) return 0;
  // Drops the last byte, the line end of libcurl's text, and masks before anything reaches the
  // log.
  const std::string masked = MaskSecrets(std::string_view(data, size - 1), ctx->secrets);
  VT_LOG(ctx->logger, VT_DEBUG, "[CURL_LOG] {0}", AnsiToWide(masked));
  return 0;
}

int CurlXferInfoCallback(void* terminate_flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(terminate_flag);
  return (flag && flag->load(std::memory_order_relaxed)) ? 1 : 0;
}

}  // namespace corvane::vantor
