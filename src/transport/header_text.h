// Texts of the HTTP client that need no libcurl and no log: reading response
// header lines, masking secrets in texts bound for the log, and the check
// that keeps a request header line to one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::vantor {

// What one response header line means to the client.
struct HeaderLineInfo {
  bool starts_response = false;     // a status line ("HTTP/..."): the max-age seen so far is void
  bool has_max_age = false;         // a "cache-control: max-age=" line
  int64_t max_age = 0;              // its value, when has_max_age
  std::string_view service_header;  // an "X-" line without its line end; empty otherwise
};

// Reads one header line as libcurl hands it over (line end included).
HeaderLineInfo ReadHeaderLine(std::string_view line);

// True when `line` is a "cache-control: max-age=..." line (prefix compared
// without regard to case, something after it); `*max_age` is then the number
// read like atoi (blanks, sign, digits; none gives 0), clamped to the signed
// 32-bit range.
bool ParseMaxAgeHeader(std::string_view line, int64_t* max_age);

// `text` with every secret replaced by "****", the value of every
// "...Authorization:" line masked the same way, and the user information of
// every URL in it masked (MaskUserInfo).
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// True when `text` can go into a request line or header: no CR, LF or NUL.
bool IsSingleLineText(std::string_view text);

}  // namespace corvane::vantor
