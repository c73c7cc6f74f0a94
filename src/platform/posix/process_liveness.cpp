#include "platform/process_liveness.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane::vantor {

namespace {

// The state letter of /proc/PID/stat ("pid (comm) S ..."): Z for a zombie,
// X for one being reaped; 0 when it cannot be read.
char ProcessState(int32_t pid) noexcept {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* close_paren = std::strrchr(text, ')');  // the name may hold ')'
  if (!close_paren || close_paren[1] != ' ') return 0;
  return close_paren[2];
}

}  // namespace

bool ProcessIsGone(int32_t pid) noexcept {
  if (pid <= 0) return true;  // kill() would address a process group
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const char state = ProcessState(pid);
  return state == 'Z' || state == 'X';
}

}  // namespace corvane::vantor
