// A private folder under the system's temporary folder ("<tmp>/<prefix>XXXXXX",
// made by mkdtemp: new, mode 0700, a name no other process holds), removed
// with everything in it, read-only entries included, when the object goes.
// Every test that needs files of its own makes them in one of these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::vantor::support {

class TempFolder {
 public:
  // path() is empty when the folder cannot be made.
  explicit TempFolder(std::string_view prefix = "vt-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `relative` is UTF-8, as every path in the tests ('/' between its parts:
  // the platform's separator in the path).
  std::filesystem::path At(std::string_view relative) const;
  // The same as UTF-8 text ('/' separators on Windows too).
  std::string File(std::string_view relative) const;
  // The path as the library's wide-character interface takes it: the
  // folder as it is spelt, then `relative` joined with the platform's
  // separator, as the library's own joins spell it (JoinedPath).
  std::wstring Wide(std::string_view relative = {}) const;
  // The folder as the system reports it (the current or the temporary
  // folder): absolute, in the platform's separators ("Z:\\tmp\\vt-..." on
  // Windows), without a separator at the end.
  std::wstring SystemSpelling() const;
  // Writes `bytes` to `relative`, making the folders on the way.
  std::filesystem::path Write(std::string_view relative, std::string_view bytes) const;
  static std::string Read(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

// UTF-8 to wide characters (an invalid sequence becomes U+FFFD).
std::wstring WideText(std::string_view utf8);

// `path` as the system reports it: absolute, in the platform's separators.
std::wstring SystemSpelling(const std::filesystem::path& path);

// `relative` ('/' between its parts) joined to `base` the way the library
// joins paths: the platform's separator before and within it ('\\' on
// Windows, '/' on Linux). The expected text of every path the library builds.
std::wstring JoinedPath(std::wstring_view base, std::wstring_view relative);
std::wstring JoinedPath(std::wstring_view base, std::string_view relative);

bool WriteTextFile(const std::filesystem::path& file, std::string_view text);
// Empty when the file cannot be read.
std::string ReadTextFile(const std::filesystem::path& file);
// What a program printed to `file` through its text-mode standard output:
// its lines end in LF, also where the C runtime wrote them as CR LF
// (Windows).
std::string ReadPrintedText(const std::filesystem::path& file);
// The last `max_bytes` of a file, for error messages.
std::string TailOfFile(const std::filesystem::path& file, size_t max_bytes = 2000);

}  // namespace corvane::vantor::support
