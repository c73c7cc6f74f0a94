/*
 * Numbers each request, keeps it in memory and, when a path was given, appends it to a file as one
 * JSON line. One mutex guards the numbering, the file and the vector together, so all three agree
 * on the order. Readers get copies through Since, and the two formatters work on such a record
 * without a lock.
 */
#include "request_log.h"

#include "codec.h"

namespace refserver {

// Append mode keeps lines from earlier runs. A failed open leaves file_ null, which ok() reports.
RequestLog::RequestLog(const std::string& path) : path_(path) {
  if (!path_.empty()) file_ = std::fopen(path_.c_str(), "a");
}

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

uint64_t RequestLog::Add(RecordedRequest record) {
  std::lock_guard<std::mutex> lock(mutex_);
  record.seq = next_seq_++;
  if (file_) {
    std::string line = ToJsonLine(record);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file_);
    // Makes the record visible to readers of the file at once and leaves nothing in the buffer if
    // the process ends abruptly.
    std::fflush(file_);
  }
  records_.push_back(std::move(record));
  return records_.back().seq;
}

// Strictly greater, so a caller can pass the last number it saw and get only newer records; 0
// returns all that are held.
std::vector<RecordedRequest> RequestLog::Since(uint64_t seq) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : records_) {
    if (r.seq > seq) out.push_back(r);
  }
  return out;
}

// The file and next_seq_ stay as they are: after records 1 to 3 are cleared, the next one is 4, so
// a reader's saved position remains valid.
void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

std::string ToJsonLine(const RecordedRequest& r) {
  std::string s = "{\"seq\":" + std::to_string(r.seq) + ",\"conn\":" + std::to_string(r.conn) +
                  ",\"listener\":\"" + JsonEscape(r.listener) +
                  "\",\"time_ms\":" + std::to_string(r.time_ms) + ",\"method\":\"" +
                  JsonEscape(r.method) + "\",\"target\":\"" + JsonEscape(r.target) +
                  "\",\"path\":\"" + JsonEscape(r.path) + "\",\"version\":\"" +
                  JsonEscape(r.version) + "\",\"headers\":[";
  // Headers are pairs in an array rather than an object, which preserves their order and repeated
  // names.
  for (size_t i = 0; i < r.headers.size(); ++i) {
    if (i) s += ',';
    s += "[\"" + JsonEscape(r.headers[i].first) + "\",\"" + JsonEscape(r.headers[i].second) + "\"]";
  }
  s += "],\"body_size\":" + std::to_string(r.body_size);
  s += ",\"compressed\":" + std::string(r.compressed ? "true" : "false");
  s += ",\"inflate_ok\":" + std::string(r.inflate_ok ? "true" : "false");
  // Hex carries any byte value, including zeros and line breaks, within the single line.
  s += ",\"body_hex\":\"" + HexEncode(r.body) + "\"";
  s += ",\"status\":" + std::to_string(r.status) + ",\"rule\":" + std::to_string(r.rule) + "}";
  return s;
}

std::string ToTextBlock(const RecordedRequest& r) {
  std::string s;
  auto kv = [&s](const char* key, const std::string& value) {
    s += key;
    s += '=';
    s += value;
    s += '\n';
  };
  kv("seq", std::to_string(r.seq));
  kv("conn", std::to_string(r.conn));
  kv("listener", r.listener);
  kv("time_ms", std::to_string(r.time_ms));
  kv("method", r.method);
  kv("target", r.target);
  kv("path", r.path);
  kv("version", r.version);
  for (const auto& h : r.headers) kv("header", h.first + ": " + h.second);
  kv("body_size", std::to_string(r.body_size));
  kv("compressed", r.compressed ? "1" : "0");
  kv("inflate_ok", r.inflate_ok ? "1" : "0");
  kv("body_hex", HexEncode(r.body));
  kv("status", std::to_string(r.status));
  kv("rule", std::to_string(r.rule));
  s += '\n';
  return s;
}

}  // namespace refserver
