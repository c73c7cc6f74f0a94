#include "platform/config_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::vantor {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

ConfigFileResult Refused(ConfigFileVerdict verdict, int error = 0) {
  ConfigFileResult r;
  r.verdict = verdict;
  r.error = std::error_code(error, std::system_category());
  return r;
}

ConfigFileResult CheckDescriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refused(ConfigFileVerdict::kReadError, errno);
  if (!S_ISREG(st.st_mode)) return Refused(ConfigFileVerdict::kNotRegular);
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    ConfigFileResult r = Refused(ConfigFileVerdict::kForeignOwner);
    r.uid = static_cast<uint32_t>(st.st_uid);
    return r;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refused(ConfigFileVerdict::kWritableByOthers);
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxConfigFileBytes) {
    return Refused(ConfigFileVerdict::kTooLarge);
  }
  return {};
}

// Reads until the end or until more than the limit has come, so a file that
// grew after the size check is still refused.
ConfigFileResult ReadBounded(int fd, std::string* bytes) {
  std::string data;
  char chunk[16384];
  while (data.size() <= kMaxConfigFileBytes) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Refused(ConfigFileVerdict::kReadError, errno);
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  if (data.size() > kMaxConfigFileBytes) return Refused(ConfigFileVerdict::kTooLarge);
  *bytes = std::move(data);
  return {};
}

}  // namespace

ConfigFileResult ReadConfigFile(const std::string& path, std::string* bytes) {
  if (bytes) bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return Refused(ConfigFileVerdict::kMissing, e);
    if (e == ELOOP) return Refused(ConfigFileVerdict::kSymlink, e);
    return Refused(ConfigFileVerdict::kCannotOpen, e);
  }
  const Descriptor file(fd);
  const ConfigFileResult checked = CheckDescriptor(fd);
  if (checked.verdict != ConfigFileVerdict::kOk || bytes == nullptr) return checked;
  return ReadBounded(fd, bytes);
}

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
      return "is owned by another user (uid " + std::to_string(result.uid) + ")";
    case ConfigFileVerdict::kWritableByOthers:
      return "is writable by group or others";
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
    if ((*text)[end] == '\r' && next < text->size() && (*text)[next] == '\n') ++next;
    out.append(*text, end, next - end);
    start = next;
    ++line;
  }
  *text = std::move(out);
  return emptied;
}

}  // namespace corvane::vantor
