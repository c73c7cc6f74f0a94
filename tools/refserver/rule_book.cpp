#include "rule_book.h"

#include "codec.h"

#include <charconv>

namespace refserver {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

template <class T>
bool ToNumber(std::string_view text, T& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits T: "12x", an empty value and an overflow all fail.
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool ToBool(std::string_view text, bool& value) {
  if (text == "1" || text == "true" || text == "yes") return value = true, true;
  if (text == "0" || text == "false" || text == "no") return value = false, true;
  return false;
}

// Applies one key=value pair to the rule; false when the key or value is not understood.
bool ApplyKey(Rule& rule, std::string_view key, std::string_view value) {
  if (key == "path") return rule.path = std::string(value), true;
  if (key == "method") return rule.method = std::string(value), true;
  if (key == "times") return ToNumber(value, rule.times) && rule.times > 0;
  if (key == "status")
    return ToNumber(value, rule.status) && rule.status >= 100 && rule.status <= 999;
  if (key == "reason") return rule.reason = std::string(value), true;
  if (key == "body") return rule.has_body = true, rule.body = std::string(value), true;
  if (key == "body_hex") return rule.has_body = true, HexDecode(value, rule.body);
  if (key == "body_size") {
    size_t n = 0;
    if (!ToNumber(value, n) || n > (256u << 20)) return false;
    rule.has_body = true;
    rule.body.assign(n, 'x');
    return true;
  }
  if (key == "max_age") {
    long long n = 0;
    if (!ToNumber(value, n)) return false;
    rule.cache_control = "max-age=" + std::to_string(n);
    return true;
  }
  if (key == "cache_control") return rule.cache_control = std::string(value), true;
  if (key == "header") {
    if (value.find(':') == std::string_view::npos) return false;
    rule.headers.emplace_back(value);
    return true;
  }
  if (key == "delay_ms") return ToNumber(value, rule.delay_ms) && rule.delay_ms >= 0;
  if (key == "trickle_bytes") return ToNumber(value, rule.trickle_bytes) && rule.trickle_bytes > 0;
  if (key == "trickle_ms") return ToNumber(value, rule.trickle_ms) && rule.trickle_ms >= 0;
  if (key == "close") {
    if (value == "none") return rule.close = CloseMode::kNone, true;
    if (value == "before") return rule.close = CloseMode::kBefore, true;
    if (value == "after") return rule.close = CloseMode::kAfter, true;
    if (value == "mid_body") return rule.close = CloseMode::kMidBody, true;
    return false;
  }
  if (key == "close_after_bytes")
    return ToNumber(value, rule.close_after_bytes) && rule.close_after_bytes >= 0;
  if (key == "stream_size") return ToNumber(value, rule.stream_size) && rule.stream_size > 0;
  if (key == "gzip_bomb") return ToNumber(value, rule.gzip_bomb) && rule.gzip_bomb > 0;
  if (key == "redirect") return rule.redirect = std::string(value), !value.empty();
  if (key == "gzip") return ToBool(value, rule.gzip);
  if (key == "chunked") return ToBool(value, rule.chunked);
  if (key == "unframed") return ToBool(value, rule.unframed);
  if (key == "close_notify") return ToBool(value, rule.close_notify);
  if (key == "cut_body") return ToNumber(value, rule.cut_body) && rule.cut_body >= 0;
  return false;
}

}  // namespace

bool ParseRules(std::string_view text, std::vector<Rule>& rules, std::string& error) {
  rules.clear();
  Rule current;
  auto finish = [&rules](Rule& rule) {
    // Decided only when the block ends, because status= may come before or after redirect=.
    if (!rule.redirect.empty() && !rule.status_given) rule.status = 307;
    rules.push_back(std::move(rule));
  };
  bool in_block = false;
  size_t line_no = 0;
  size_t pos = 0;
  // With <=, a text ending in a line break gets one more pass with an empty line, which closes the
  // last block. Without that break, as in "path=/a", pos goes from 0 to 8, past the size of 7, and
  // the check after the loop closes it.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    std::string_view line = Trim(raw);
    if (line.empty() || line == "---") {
      // in_block is set only by an accepted key, so repeated separators or blocks holding just
      // comments add no empty rule.
      if (in_block) finish(current);
      current = Rule();
      in_block = false;
      continue;
    }
    if (line.front() == '#') continue;
    // The first '=' splits the line, so a value may contain more of them. The untrimmed line is
    // used to keep the value's spaces.
    size_t eq = raw.find('=');
    if (eq == std::string_view::npos) {
      error = "line " + std::to_string(line_no) + ": expected key=value";
      return false;
    }
    std::string_view key = Trim(raw.substr(0, eq));
    // A value keeps its spaces (only the line end goes), so bodies stay exact.
    std::string_view value = raw.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (key == "status") current.status_given = true;
    if (!ApplyKey(current, key, value)) {
      error = "line " + std::to_string(line_no) + ": bad key or value: " + std::string(line);
      return false;
    }
    in_block = true;
  }
  if (in_block) finish(current);
  return true;
}

// One lock covers the whole batch, so its ids are consecutive and no other caller's rules land in
// between.
void RuleBook::Add(std::vector<Rule> rules) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& r : rules) {
    r.id = next_id_++;
    rules_.push_back(std::move(r));
  }
}

bool RuleBook::Matches(const Rule& rule, std::string_view method, std::string_view path) {
  bool method_ok;
  if (rule.method.empty()) {
    method_ok = !IEquals(method, "CONNECT");
  } else {
    method_ok = rule.method == "*" || IEquals(rule.method, method);
  }
  // A plain text prefix: "/qu" matches "/query". A path shorter than the prefix yields a shorter
  // substr and fails.
  return method_ok && path.substr(0, rule.path.size()) == rule.path;
}

// Choosing a rule and using up its count happen under one lock, so two sessions cannot both take
// the last use.
std::optional<Rule> RuleBook::Take(std::string_view method, std::string_view path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->times > 0 && Matches(*it, method, path)) {
      // Copied first, since erase below destroys the element. A rule with times=2 is returned
      // twice, then removed on the second call.
      Rule chosen = *it;
      if (--it->times == 0) rules_.erase(it);
      return chosen;
    }
  }
  const Rule* best = nullptr;
  for (const auto& r : rules_) {
    // With >=, a later rule replaces an earlier one of equal prefix length; rules_ is in insertion
    // order, so that is the newer one.
    if (r.times < 0 && Matches(r, method, path) && (!best || r.path.size() >= best->path.size()))
      best = &r;
  }
  // Returns a copy, because another session may clear the list as soon as the lock is released.
  if (best) return *best;
  return std::nullopt;
}

// next_id_ runs on, so an id in the request log does not come to mean a second rule.
void RuleBook::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

size_t RuleBook::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rules_.size();
}

}  // namespace refserver
