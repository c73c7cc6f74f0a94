// Pieces of one log line: level names, the time stamp, the file and function
// fields, and the line itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::vantor {

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"; "UNKNOWN" above 5.
const char* LogLevelName(unsigned level) noexcept;

// The part of a source path after its last '/' (or '\').
std::string_view SourceBaseName(std::string_view path) noexcept;

// The qualified function name inside a __PRETTY_FUNCTION__ text (or a plain
// name, which is returned as it is): the return type, the parameter list,
// qualifiers and template bindings are dropped, so
// "int corvane::vantor::BucketManager::Query(const QUERY_INFO&)" gives
// "corvane::vantor::BucketManager::Query" and "int vtQuery(vtQueryStruct*)"
// gives "vtQuery". With `strip_home_namespace` a leading
// "corvane::vantor::" is dropped as well ("BucketManager::Query").
std::string_view QualifiedFunctionName(std::string_view pretty, bool strip_home_namespace) noexcept;

// "YYYY/MM/DD HH:MM:SS:mmm +0000" for the current UTC time.
struct LogTimeStamp {
  char text[48];
  size_t size = 0;
  std::string_view view() const noexcept { return {text, size}; }
};
void MakeLogTimeStamp(LogTimeStamp& out) noexcept;

// Longest line, line feed included; a longer one is cut and keeps its feed.
inline constexpr size_t kMaxLogLineBytes = 4095;

struct LogLineFields {
  std::string_view stamp;
  int32_t pid = 0;
  int64_t tid = 0;
  std::string_view tag;
  unsigned level = 0;
  std::string_view file;  // base name
  int line = 0;
  std::string_view function;
  std::string_view message;
};

// Composes "<stamp> [<pid %05d>:<tid>] [<tag %4s>] [<level %5s>]
// [<file %-25s>(<line %3d>)] [<function>]\t<message>\n" into `out`.
void ComposeLogLine(const LogLineFields& f, std::string& out);

// UTF-8 text in the ANSI codeset (unchanged when it is plain ASCII or the
// codeset is UTF-8).
std::string Utf8ToAnsi(std::string_view text);
bool IsPlainAscii(std::string_view text) noexcept;

}  // namespace corvane::vantor
