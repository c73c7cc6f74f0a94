/*
 * Turns the parts of a log record into one line of text. ComposeLogLine joins the parts with
 * padding and cuts the line at kMaxLogLineBytes; the other functions prepare parts for it, such as
 * the time stamp and the names cut from a path or a signature. Those name functions return views
 * into their input, which must outlive the result. The state kept between calls is a per-thread
 * copy of the last formatted second.
 */
#include "logging/log_line.h"

#include <charconv>
#include <chrono>
#include <cstring>

#include "platform/code_page.h"

namespace corvane::vantor {
namespace {

constexpr std::string_view kHomeNamespace = "corvane::vantor::";

void AppendInt(std::string& out, int64_t value, int min_width, char pad) {
  char buf[24];
  char* const end = std::to_chars(buf, buf + sizeof(buf), value).ptr;  // always fits
  const size_t len = static_cast<size_t>(end - buf);
  // Zeros go between the sign and the digits: -42 with width 5 has len 3, so '-', two zeros and
  // "42" give -0042.
  if (value < 0 && pad == '0') {
    out.push_back('-');
    if (static_cast<int>(len) < min_width) out.append(min_width - len, '0');
    out.append(buf + 1, end);
    return;
  }
  if (static_cast<int>(len) < min_width) out.append(min_width - len, pad);
  out.append(buf, end);
}

void AppendRight(std::string& out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

void AppendLeft(std::string& out, std::string_view text, size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void Put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

const char* LogLevelName(unsigned level) noexcept {
  static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  return level < 6 ? kNames[level] : "UNKNOWN";
}

std::string_view SourceBaseName(std::string_view path) noexcept {
  // i is one past the character tested, which lets the unsigned index stop at 0; a path ending in
  // a separator gives an empty name.
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/' || path[i - 1] == '\\') return path.substr(i);
  }
  return path;
}

namespace {

// The colon counts as part of a word so that a qualified name such as A::B stays in one piece.
bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':';
}

// True when the word that starts at `word` ends at `end` with the keyword
// "operator" (as a whole name part).
bool EndsWithOperator(std::string_view text, size_t word, size_t end) {
  if (end < word + 8 || text.compare(end - 8, 8, "operator") != 0) return false;
  // The keyword must start the word or follow a colon; a name such as myoperator does not match.
  return end - 8 == word || text[end - 9] == ':';
}

}  // namespace

// In "int vtQuery(vtQueryStruct*)" the space at 3 moves word to 4 and the parenthesis at 11 sets
// name_end, so substr(4, 7) yields the name.
std::string_view QualifiedFunctionName(std::string_view pretty,
                                       bool strip_home_namespace) noexcept {
  // Scan left to right: the name is the space-separated word (outside angle
  // brackets and parentheses) that stands right before the first parameter
  // list. Words before it belong to the return type and specifiers; the
  // parameter list, qualifiers and "[with ...]" bindings come after it.
  size_t word = 0;
  int angle = 0;
  int paren = 0;
  size_t name_end = pretty.size();
  for (size_t i = 0; i < pretty.size(); ++i) {
    const char c = pretty[i];
    if (IsIdentifierChar(c)) continue;
    // This test must come before the bracket tests, or the symbols of operator< and operator()
    // would be counted as brackets.
    if (paren == 0 && angle == 0 && EndsWithOperator(pretty, word, i)) {
      // operator(), operator<<, operator bool ...: the symbol belongs to the name.
      size_t j = i;
      // The first pair of parentheses is the call operator's own symbol; the parameter list begins
      // after it.
      if (pretty.compare(j, 2, "()") == 0) {
        j += 2;
      } else {
        while (j < pretty.size() && pretty[j] != '(') ++j;
      }
      name_end = j;
      break;
    }
    if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (c == '(') {
      if (angle == 0 && paren == 0) {
        name_end = i;
        break;
      }
      ++paren;
    } else if (c == ')') {
      if (paren > 0) --paren;
    } else if (c == ' ' && angle == 0 && paren == 0) {
      word = i + 1;
    }
  }
  // Some signatures attach the * or & of the return type to the name, as in "char *Name()", so
  // these are stripped.
  std::string_view name = pretty.substr(word, name_end - word);
  while (!name.empty() && (name.front() == '*' || name.front() == '&')) name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (strip_home_namespace && name.substr(0, kHomeNamespace.size()) == kHomeNamespace) {
    name.remove_prefix(kHomeNamespace.size());
  }
  return name;
}

void MakeLogTimeStamp(LogTimeStamp& out) noexcept {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto secs = floor<seconds>(now);
  const unsigned millis = static_cast<unsigned>(duration_cast<milliseconds>(now - secs).count());

  // The calendar part changes once a second; each thread keeps its last one.
  thread_local int64_t cached_second = INT64_MIN;
  thread_local char cached[20];  // "YYYY/MM/DD HH:MM:SS"
  const int64_t second = secs.time_since_epoch().count();
  // INT64_MIN makes a thread's first call fill the buffer; testing for inequality also refreshes
  // it when the clock is set back.
  if (second != cached_second) {
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{secs - day};
    const int y = static_cast<int>(ymd.year());
    cached[0] = static_cast<char>('0' + (y / 1000) % 10);
    cached[1] = static_cast<char>('0' + (y / 100) % 10);
    Put2(cached + 2, static_cast<unsigned>(y % 100));
    cached[4] = '/';
    Put2(cached + 5, static_cast<unsigned>(ymd.month()));
    cached[7] = '/';
    Put2(cached + 8, static_cast<unsigned>(ymd.day()));
    cached[10] = ' ';
    Put2(cached + 11, static_cast<unsigned>(hms.hours().count()));
    cached[13] = ':';
    Put2(cached + 14, static_cast<unsigned>(hms.minutes().count()));
    cached[16] = ':';
    Put2(cached + 17, static_cast<unsigned>(hms.seconds().count()));
    cached_second = second;
  }
  // 19 characters of date and time, 4 for the milliseconds and 6 for the offset give 29, plus the
  // terminator.
  std::memcpy(out.text, cached, 19);
  char* p = out.text + 19;
  *p++ = ':';
  *p++ = static_cast<char>('0' + millis / 100);
  Put2(p, millis % 100);
  p += 2;
  std::memcpy(p, " +0000", 6);
  p += 6;
  *p = '\0';
  out.size = static_cast<size_t>(p - out.text);
}

void ComposeLogLine(const LogLineFields& f, std::string& out) {
  out.clear();
  out.reserve(f.stamp.size() + f.file.size() + f.function.size() + f.message.size() + 72);
  out.append(f.stamp);
  out.append(" [");
  AppendInt(out, f.pid, 5, '0');
  out.push_back(':');
  AppendInt(out, f.tid, 0, ' ');
  out.append("] [");
  AppendRight(out, f.tag, 4);
  out.append("] [");
  AppendRight(out, LogLevelName(f.level), 5);
  out.append("] [");
  AppendLeft(out, f.file, 25);
  out.push_back('(');
  AppendInt(out, f.line, 3, ' ');
  out.append(")] [");
  out.append(f.function);
  out.append("]\t");
  out.append(f.message);
  out.push_back('\n');
  if (out.size() > kMaxLogLineBytes) {
    out.resize(kMaxLogLineBytes);
    // Overwrites the last kept byte, so a cut line holds 4094 bytes of text and the feed.
    out.back() = '\n';
  }
}

bool IsPlainAscii(std::string_view text) noexcept {
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    // memcpy reads the eight bytes without needing p aligned; the mask then tests the top bit of
    // each byte at once.
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

std::string Utf8ToAnsi(std::string_view text) {
  if (IsPlainAscii(text)) return std::string(text);
  return WideToAnsi(Utf8ToWide(text));
}

}  // namespace corvane::vantor
