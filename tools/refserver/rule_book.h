// Scripted answers of the reference server and the rules that pick them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refserver {

enum class CloseMode {
  kNone,     // keep the connection when the client wants it
  kBefore,   // close without answering (after the delay)
  kAfter,    // answer with "Connection: close", then close
  kMidBody,  // announce the whole body, send part of it, close
};

struct Rule {
  uint64_t id = 0;     // set by RuleBook::Add, in insertion order
  std::string path;    // prefix of the request path; empty matches every path
  std::string method;  // empty: any method but CONNECT; "*": any; else exact, case-insensitive
  int times = -1;      // answers left; -1 without limit
  int status = 200;
  std::string reason;  // empty: the standard reason phrase
  bool has_body = false;
  std::string body;
  std::string cache_control;         // value of "Cache-Control"; empty: header not sent
  std::vector<std::string> headers;  // extra lines "Name: value"
  int delay_ms = 0;                  // pause after reading the request, before answering
  size_t trickle_bytes = 0;          // send the body in pieces of this size ...
  int trickle_ms = 0;                // ... with this pause before each piece
  CloseMode close = CloseMode::kNone;
  long long close_after_bytes = -1;  // kMidBody: body bytes sent before closing; -1: half
  bool gzip = false;                 // gzip the body and send "Content-Encoding: gzip"
  bool chunked = false;              // "Transfer-Encoding: chunked" instead of Content-Length
  uint64_t stream_size = 0;          // a generated body of this many 'x', written piece by piece
  uint64_t gzip_bomb = 0;            // a generated gzip body that inflates to this many zero bytes
  bool unframed = false;             // neither Content-Length nor chunked: the close ends the body
  bool close_notify = true;          // on TLS, a closing answer ends with close_notify
  long long cut_body = -1;    // send only this many bytes of the (gzipped) body, as all of it
  bool status_given = false;  // a status= line was read
  std::string redirect;       // Location of a redirect (307 unless a status is given); "self": the
                              // request's target
};

// Parses blocks of key=value lines; blocks are separated by an empty line or a line "---".
// Lines starting with '#' are comments. On error returns false and names the bad line.
bool ParseRules(std::string_view text, std::vector<Rule>& rules, std::string& error);

// Rules with a limited count come first, oldest first, so they play as a script. Then the
// unlimited rules: the longest matching path prefix wins, the newest on a tie.
class RuleBook {
 public:
  void Add(std::vector<Rule> rules);
  // The answer for this request, its count taken; nullopt when no rule matches.
  std::optional<Rule> Take(std::string_view method, std::string_view path);
  void Clear();
  size_t size() const;

 private:
  static bool Matches(const Rule& rule, std::string_view method, std::string_view path);

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  uint64_t next_id_ = 1;
};

}  // namespace refserver
