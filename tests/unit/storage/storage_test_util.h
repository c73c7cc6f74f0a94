// Helpers shared by the storage and cache tests: whole-file reads and
// writes, and a plain bit-by-bit CRC register to check the checksums against.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/posix_only.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace vantor_test {

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The CRC-32 register of the cache file, one bit at a time: reflected
// polynomial 0xEDB88320, starting at `crc`, no complement at either end.
inline uint32_t BitwiseCrc(uint32_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

inline uint32_t BitwiseCrc(uint32_t crc, const std::vector<uint8_t>& data) {
  return BitwiseCrc(crc, data.data(), data.size());
}

// While it lives, no file of the process can grow (RLIMIT_FSIZE 0, SIGXFSZ
// ignored): every write fails at its first byte, as on a full disk. POSIX
// only (VT_POSIX_ONLY): Windows has no such limit, and there it does nothing.
class ScopedNoFileGrowth {
 public:
#ifdef _WIN32
  ScopedNoFileGrowth() {}
  ~ScopedNoFileGrowth() {}
#else
  ScopedNoFileGrowth() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~ScopedNoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
#endif
  ScopedNoFileGrowth(const ScopedNoFileGrowth&) = delete;
  ScopedNoFileGrowth& operator=(const ScopedNoFileGrowth&) = delete;

#ifndef _WIN32
 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
#endif
};

// Runs `body` on a thread and answers whether it finished within a few
// seconds. When it did not, it is blocked opening the FIFO at `fifo`: both
// ends are opened once, which frees it, and the call then waits for it.
inline bool FinishesWithin(const std::filesystem::path& fifo, const std::function<void()>& body) {
  auto done = std::async(std::launch::async, body);
  const bool in_time = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
#ifndef _WIN32  // no FIFO in the file system there (its tests are POSIX only)
  if (!in_time) {
    for (const int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
      const int fd = ::open(fifo.c_str(), flags);
      if (fd >= 0) ::close(fd);
    }
  }
#endif
  done.get();
  return in_time;
}

// The permission bits of `path` itself (a link is not followed). On Windows
// only what std::filesystem makes of the read-only attribute (the tests of
// modes are POSIX only).
inline unsigned ModeOf(const std::filesystem::path& path) {
#ifdef _WIN32
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return ec ? ~0u : static_cast<unsigned>(status.permissions()) & 07777;
#else
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
#endif
}

}  // namespace vantor_test
