#include "support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

namespace corvane::vantor::support {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
#ifdef _WIN32
  // With the servers on the Linux side (VANTOR_TEST_LAUNCHER), folders lie
  // in the Linux /tmp, spelt without a drive: under Wine the current drive
  // (Z:, where the build tree is) is the Linux root, so "/tmp/vt-x/a.conf"
  // names one file for this program and for a Linux server.
  // The run's own folder there (VANTOR_TEST_TMPDIR, which the run removes
  // at its end): a file the process-wide log still held when a test ended
  // leaves its folder behind, and the run's end takes it away.
  if (std::getenv("VANTOR_TEST_LAUNCHER")) {
    const char* run_folder = std::getenv("VANTOR_TEST_TMPDIR");
    base = run_folder && *run_folder ? run_folder : "/tmp";
    ec.clear();
  }
  if (ec) return;
  // No mkdtemp: a random name, taken only when create_directory made it.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    char suffix[13];
    std::snprintf(suffix, sizeof suffix, "%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    // Spelt with '/' throughout, which a Linux server reads as well.
    const fs::path candidate = (base / (std::string(prefix) + suffix)).generic_string();
    if (fs::create_directory(candidate, ec)) path_ = candidate;
  }
#else
  if (ec) base = "/tmp";
  const std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data())) path_ = buf.data();
#endif
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // Entries a test made read-only must not stop the clean-up.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
#ifdef _WIN32
  // A file the library still holds open (the process-wide log configured
  // into a test's folder stays open until the process ends) cannot go:
  // Windows only marks it for deletion at its last close, and the standard
  // library's remove_all keeps retrying such an entry. So each entry is
  // removed once, deepest first, and what cannot go yet is left; the system
  // removes a file marked so when the process ends.
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) fs::remove(*it, ec);
  fs::remove(path_, ec);
#else
  fs::remove_all(path_, ec);
#endif
}

std::string TempFolder::File(std::string_view relative) const {
#ifdef _WIN32
  return At(relative).generic_string();  // '/' separators, as a Linux server reads them too
#else
  return At(relative).string();
#endif
}

fs::path TempFolder::At(std::string_view relative) const {
#ifdef _WIN32
  // A narrow path would be read in the ANSI code page, not as UTF-8.
  return path_ / fs::path(WideText(relative)).make_preferred();
#else
  return path_ / relative;
#endif
}

std::wstring TempFolder::Wide(std::string_view relative) const {
#ifdef _WIN32
  const std::wstring base = path_.native();  // already UTF-16
#else
  const std::wstring base = WideText(path_.native());
#endif
  return relative.empty() ? base : JoinedPath(base, relative);
}

std::wstring TempFolder::SystemSpelling() const { return support::SystemSpelling(path_); }

std::wstring SystemSpelling(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  full.make_preferred();
#ifdef _WIN32
  return full.native();
#else
  return WideText(full.native());
#endif
}

fs::path TempFolder::Write(std::string_view relative, std::string_view bytes) const {
  const fs::path file = At(relative);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  WriteTextFile(file, bytes);
  return file;
}

std::string TempFolder::Read(const fs::path& file) { return ReadTextFile(file); }

std::wstring WideText(std::string_view utf8) {
  std::wstring out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80           ? 0
                      : (lead >> 5) == 0x6  ? 1
                      : (lead >> 4) == 0xE  ? 2
                      : (lead >> 3) == 0x1E ? 3
                                            : -1;
    char32_t code = extra == 0   ? lead
                    : extra == 1 ? (lead & 0x1F)
                    : extra == 2 ? (lead & 0x0F)
                                 : (lead & 0x07);
    // Rejects a sequence cut off by the end of the text before its bytes are read. For C3 A9,
    // extra is 1 and the code becomes (3 << 6) | 0x29 = 0xE9.
    bool valid = extra >= 0 && i + extra < utf8.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(L'\uFFFD');
      // Only one byte is skipped, so a truncated E2 82 yields two U+FFFD.
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(code));
    i += extra + 1;
  }
  return out;
}

std::wstring JoinedPath(std::wstring_view base, std::wstring_view relative) {
  constexpr auto kSeparator = static_cast<wchar_t>(fs::path::preferred_separator);
  std::wstring out(base);
  while (!relative.empty() && relative.front() == L'/') relative.remove_prefix(1);
  if (!out.empty() && out.back() != L'/' && out.back() != kSeparator) out.push_back(kSeparator);
  for (const wchar_t c : relative) out.push_back(c == L'/' ? kSeparator : c);
  return out;
}

std::wstring JoinedPath(std::wstring_view base, std::string_view relative) {
  return JoinedPath(base, WideText(relative));
}

bool WriteTextFile(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing first lets a failed buffered write, like a failed open, return false.
  return static_cast<bool>(out.flush());
}

std::string ReadTextFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadPrintedText(const fs::path& file) {
  std::string text = ReadTextFile(file);
#ifdef _WIN32
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[kept++] = text[i];
  }
  text.resize(kept);
#endif
  return text;
}

std::string TailOfFile(const fs::path& file, size_t max_bytes) {
  const std::string text = ReadTextFile(file);
  return text.size() > max_bytes ? "..." + text.substr(text.size() - max_bytes) : text;
}

}  // namespace corvane::vantor::support
