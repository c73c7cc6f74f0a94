// Open client connections of the reference server, so the control side can drop idle ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace refserver {

struct ConnectionInfo {
  uint64_t id = 0;
  int fd = -1;
  std::atomic<bool> idle{false};  // waiting for the next request
};

class ConnectionRegistry {
 public:
  // `tls`: accepted on the TLS port (else on a plain one), counted apart.
  std::shared_ptr<ConnectionInfo> Open(int fd, bool tls);
  // Must be called before the connection's socket is closed.
  void Close(uint64_t id);
  // Shuts down every connection that waits for its next request; returns how many.
  int DropIdle();
  uint64_t accepted() const { return accepted_.load(); }
  uint64_t accepted(bool tls) const { return tls ? accepted_tls_.load() : accepted_plain_.load(); }
  size_t open() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<ConnectionInfo>> open_;
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> accepted_tls_{0};
  std::atomic<uint64_t> accepted_plain_{0};
};

}  // namespace refserver
