// Every request the reference server saw, kept in memory and appended to a JSON-lines file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace refserver {

struct RecordedRequest {
  uint64_t seq = 0;      // 1, 2, ... in arrival order; set by RequestLog::Add
  uint64_t conn = 0;     // connection id, 1, 2, ... in accept order
  std::string listener;  // "tls" or "plain"
  int64_t time_ms = 0;   // wall clock, milliseconds since 1970
  std::string method;
  std::string target;   // as sent: origin form, absolute form or host:port for CONNECT
  std::string path;     // target's path without the query; host:port for CONNECT
  std::string version;  // "1.1" or "1.0"
  std::vector<std::pair<std::string, std::string>> headers;
  size_t body_size = 0;     // bytes received
  bool compressed = false;  // the request carried "X-OZ-Compression-Type: zlib"
  bool inflate_ok = false;  // compressed and inflated without error
  std::string body;         // the inflated body when inflate_ok, else the received bytes
  int status = 0;     // status of the answer chosen; 0 when the connection was closed unanswered
  uint64_t rule = 0;  // id of the rule that answered; 0 for the built-in answer
};

class RequestLog {
 public:
  // An empty path keeps the records in memory only.
  explicit RequestLog(const std::string& path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  bool ok() const { return path_.empty() || file_ != nullptr; }
  uint64_t Add(RecordedRequest record);
  std::vector<RecordedRequest> Since(uint64_t seq) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::vector<RecordedRequest> records_;
  uint64_t next_seq_ = 1;
};

std::string ToJsonLine(const RecordedRequest& r);
// Block of key=value lines ending with an empty line; header lines are "header=Name: value".
std::string ToTextBlock(const RecordedRequest& r);

}  // namespace refserver
