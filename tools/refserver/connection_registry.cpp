/*
 * Tracks open connections by id under one mutex, from Open to Close, and keeps atomic totals that
 * can be read without it.
 */
#include "connection_registry.h"

#include <sys/socket.h>

namespace refserver {

std::shared_ptr<ConnectionInfo> ConnectionRegistry::Open(int fd, bool tls) {
  ++(tls ? accepted_tls_ : accepted_plain_);
  auto info = std::make_shared<ConnectionInfo>();
  info->fd = fd;
  std::lock_guard<std::mutex> lock(mutex_);
  info->id = ++accepted_;
  open_[info->id] = info;
  return info;
}

void ConnectionRegistry::Close(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(id);
}

int ConnectionRegistry::DropIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  int dropped = 0;
  for (auto& [id, info] : open_) {
    // Close waits for this same mutex, so a descriptor found here has not yet been closed and
    // reused if callers keep the required order.
    if (info->idle.load()) {
      ::shutdown(info->fd, SHUT_RDWR);
      ++dropped;
    }
  }
  return dropped;
}

size_t ConnectionRegistry::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

}  // namespace refserver
