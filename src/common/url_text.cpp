#include "common/url_text.h"

#include <limits>

namespace corvane::vantor {

namespace {

constexpr std::string_view kMask = "****";

bool IsWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsHostChar(char c) { return IsWord(c) || c == '.' || c == '-'; }
bool IsIpv6Char(char c) { return IsWord(c) || c == ':'; }

// Where the authority that starts at `from` ends: the first '/', '?', '#' or
// line end. A blank does not end it, so a password with a blank in it is
// masked whole (at worst more text than the user information is masked).
template <typename CharT>
size_t AuthorityEnd(std::basic_string_view<CharT> text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const CharT c = text[i];
    if (c == '/' || c == '?' || c == '#' || c == '\r' || c == '\n' || c == 0) return i;
  }
  return text.size();
}

// Masks the user information of the authority [from, end) of `out`, when it
// has one; returns where the authority now ends.
template <typename CharT>
size_t MaskAuthority(std::basic_string<CharT>& out, size_t from, size_t end) {
  const std::basic_string_view<CharT> authority(out.data() + from, end - from);
  const size_t at = authority.rfind(CharT('@'));
  // Without an '@', or with nothing before it, there is nothing to hide and the text keeps its
  // length.
  if (at == std::basic_string_view<CharT>::npos || at == 0) return end;
  const std::basic_string<CharT> mask(kMask.begin(), kMask.end());
  out.replace(from, at, mask);
  return end - at + mask.size();
}

template <typename CharT>
std::basic_string<CharT> MaskUrls(std::basic_string_view<CharT> text) {
  static constexpr CharT kSeparator[] = {':', '/', '/', 0};
  std::basic_string<CharT> out(text);
  size_t pos = 0;
  while ((pos = out.find(kSeparator, pos)) != std::basic_string<CharT>::npos) {
    const size_t from = pos + 3;
    // The search resumes behind the authority just handled, so a second URL in the query of the
    // first is masked too.
    pos = MaskAuthority(out, from, AuthorityEnd<CharT>(out, from));
  }
  return out;
}

template <typename CharT>
std::basic_string<CharT> MaskAddress(std::basic_string_view<CharT> address) {
  static constexpr CharT kSeparator[] = {':', '/', '/', 0};
  if (address.find(kSeparator) != std::basic_string_view<CharT>::npos) return MaskUrls(address);
  std::basic_string<CharT> out(address);
  MaskAuthority(out, 0, AuthorityEnd<CharT>(out, 0));
  return out;
}

}  // namespace

// The views in `out` point into `url`, so its characters must outlive them.
bool SplitUrl(std::string_view url, bool scheme_optional, UrlParts& out) {
  out = UrlParts();
  size_t i = 0;
  while (i < url.size() && IsWord(url[i])) ++i;
  if (i > 0 && url.substr(i, 3) == "://") {
    out.scheme = url.substr(0, i);
    i += 3;
  } else if (scheme_optional) {
    // The word just read belongs to the host or user name, so reading starts over: "proxy:3128"
    // gives host "proxy" and port 3128.
    i = 0;
  } else {
    return false;
  }

  // When no delimiter follows, find_first_of returns npos and the minimum makes the authority run
  // to the end of the text.
  const size_t authority_end = std::min(url.find_first_of("/?#", i), url.size());
  // Taking the last '@' lets a password contain one; stopping at the authority end keeps an '@' in
  // the path from counting.
  const size_t at = url.substr(i, authority_end - i).rfind('@');
  if (at != std::string_view::npos) {
    out.has_user_info = true;
    i += at + 1;
  }

  if (i < url.size() && url[i] == '[') {
    size_t j = i + 1;
    while (j < url.size() && IsIpv6Char(url[j])) ++j;
    if (j == i + 1 || j >= url.size() || url[j] != ']') return false;
    out.host = url.substr(i + 1, j - i - 1);
    i = j + 1;
  } else {
    size_t j = i;
    while (j < url.size() && IsHostChar(url[j])) ++j;
    if (j == i) return false;
    out.host = url.substr(i, j - i);
    i = j;
  }

  if (i < url.size() && url[i] == ':') {
    uint64_t value = 0;
    size_t j = i + 1;
    for (; j < url.size() && url[j] >= '0' && url[j] <= '9'; ++j) {
      value = value * 10 + static_cast<uint64_t>(url[j] - '0');
      // Testing after each digit keeps the value small enough that the next multiplication cannot
      // overflow 64 bits.
      if (value > std::numeric_limits<uint32_t>::max()) return false;
    }
    if (j > i + 1) {
      out.has_port = true;
      out.port = static_cast<uint32_t>(value);
    }
  }
  return true;
}

std::string MaskUrlUserInfo(std::string_view text) { return MaskUrls(text); }
std::wstring MaskUrlUserInfo(std::wstring_view text) { return MaskUrls(text); }
std::string MaskUserInfo(std::string_view text) { return MaskAddress(text); }
std::wstring MaskUserInfo(std::wstring_view text) { return MaskAddress(text); }

}  // namespace corvane::vantor
