// The parts of the configuration file reader that every platform shares.
#include "platform/config_file_read.h"

namespace corvane::vantor {

std::string DescribeConfigFileResult(const ConfigFileResult& result) {
  switch (result.verdict) {
    case ConfigFileVerdict::kOk:
      return {};
    case ConfigFileVerdict::kMissing:
      return "does not exist";
    case ConfigFileVerdict::kCannotOpen:
      return "cannot be opened, errno=" + std::to_string(result.error.value());
    case ConfigFileVerdict::kSymlink:
      return "is a symbolic link";
    case ConfigFileVerdict::kNotRegular:
      return "is not a regular file";
    case ConfigFileVerdict::kTooLarge:
      return "is larger than 1 MiB";
    case ConfigFileVerdict::kForeignOwner:
      return "is owned by another user (" + result.owner + ")";
    case ConfigFileVerdict::kWritableByOthers:
      return "is writable by " + result.writers;
    case ConfigFileVerdict::kReadError:
      return "cannot be read, errno=" + std::to_string(result.error.value());
  }
  return "cannot be used";
}

std::vector<size_t> EmptyLinesHoldingNul(std::string* text) {
  std::vector<size_t> emptied;
  if (text->find('\0') == std::string::npos) return emptied;
  std::string out;
  out.reserve(text->size());
  size_t line = 1;
  size_t start = 0;
  // `<=` admits the empty last line after a final line end; the break below ends the loop there.
  while (start <= text->size()) {
    size_t end = text->find_first_of("\r\n", start);
    if (end == std::string::npos) end = text->size();
    const std::string_view body(text->data() + start, end - start);
    if (body.find('\0') != std::string_view::npos) {
      emptied.push_back(line);
    } else {
      out.append(body);
    }
    if (end == text->size()) break;
    size_t next = end + 1;
    // CR LF is one line end, so the count rises by one. For x NUL y CR LF z the result is CR LF z,
    // and {1} is returned.
    if ((*text)[end] == '\r' && next < text->size() && (*text)[next] == '\n') ++next;
    out.append(*text, end, next - end);
    start = next;
    ++line;
  }
  *text = std::move(out);
  return emptied;
}

}  // namespace corvane::vantor
