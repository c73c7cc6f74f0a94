// URL texts: splitting the authority of a URL or of a proxy address, and
// masking the user information ("user:password@") of URLs before they are
// logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::vantor {

// The authority part of "scheme://[user[:password]@]host[:port]...".
struct UrlParts {
  std::string_view scheme;     // empty when the text has none
  std::string_view host;       // a name or an IPv6 literal without its brackets
  bool has_user_info = false;  // a "...@" came before the host
  bool has_port = false;
  uint32_t port = 0;  // when has_port
};

// Splits `url`. The scheme is one or more letters, digits or '_' followed by
// "://"; it is required unless `scheme_optional`. The user information runs
// to the last '@' before the first '/', '?' or '#'. The host is letters,
// digits, '_', '.', '-' or a bracketed IPv6 literal (letters, digits, '_',
// ':'), optionally followed by ':' and decimal digits (at most 2^32 - 1; no
// digits: no port). What follows the host is not looked at. False when there
// is no host or the port is too large; `out` is then unspecified.
bool SplitUrl(std::string_view url, bool scheme_optional, UrlParts& out);

// `text` with the user information of every "scheme://user...@host" in it
// replaced by "****", so "http://alice:pw@proxy:3128" becomes
// "http://****@proxy:3128": everything after "://" up to the last '@' before
// the next '/', '?', '#', CR, LF or NUL. The rest of the text is unchanged.
// The building block of MaskUserInfo, which is what a log line uses.
std::string MaskUrlUserInfo(std::string_view text);
std::wstring MaskUrlUserInfo(std::wstring_view text);

// The one masking every logged URL, host setting (ServerHost, Proxy,
// OriginServerHost) and text holding URLs goes through: masked as
// MaskUrlUserInfo does, and, when the text holds no "://", also the user
// information of a leading address without a scheme ("alice:pw@proxy:3128"
// becomes "****@proxy:3128").
std::string MaskUserInfo(std::string_view text);
std::wstring MaskUserInfo(std::wstring_view text);

}  // namespace corvane::vantor
