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
    r.owner = "uid " + std::to_string(st.st_uid);
    return r;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ConfigFileResult r = Refused(ConfigFileVerdict::kWritableByOthers);
    r.writers = "group or others";
    return r;
  }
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

}  // namespace corvane::vantor
