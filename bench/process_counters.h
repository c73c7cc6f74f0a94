// What the whole process asks of the kernel while a batch runs, for the
// benchmarks that put the library beside plain libcurl: system calls, futex
// calls and context switches, summed over every thread of the process,
// those that ended during the batch among them.
//
// System calls are counted by the kernel's syscall tracepoints
// (raw_syscalls:sys_enter, syscalls:sys_enter_futex) through counting
// perf events: one per thread alive when counting starts, inherited by every
// thread created after it, so the library's workers and the batch's own
// threads are all counted (the servers are other processes and are not).
// That needs tracefs and the right to trace this process; without them the
// counts are reported as missing. Context switches come from
// getrusage(RUSAGE_SELF), which sums every thread (/proc/self/status shows
// only the main thread's). Linux only; elsewhere nothing is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef __linux__
#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace vt_bench {

struct KernelCounts {
  bool calls_counted = false;  // system calls and futex calls are known
  bool switches_counted = false;
  uint64_t syscalls = 0;
  uint64_t futex_calls = 0;
  uint64_t voluntary_switches = 0;    // the thread blocked: a wait, a sleep, I/O
  uint64_t involuntary_switches = 0;  // the thread was preempted

  KernelCounts operator-(const KernelCounts& earlier) const {
    KernelCounts d = *this;
    d.calls_counted = calls_counted && earlier.calls_counted;
    d.switches_counted = switches_counted && earlier.switches_counted;
    d.syscalls -= earlier.syscalls;
    d.futex_calls -= earlier.futex_calls;
    d.voluntary_switches -= earlier.voluntary_switches;
    d.involuntary_switches -= earlier.involuntary_switches;
    return d;
  }
};

// Counts from construction to destruction; Read() gives the totals so far.
// Construct it while the process is quiet: a thread created between the
// listing of the threads and the opening of their counters is missed.
class KernelCounter {
 public:
#ifdef __linux__
  KernelCounter() {
    const long enter = TracepointId("raw_syscalls/sys_enter");
    const long futex = TracepointId("syscalls/sys_enter_futex");
    if (enter < 0 || futex < 0) return;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    bool ok = true;
    while (const dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      const pid_t tid = static_cast<pid_t>(std::atol(e->d_name));
      // A thread that ended since the listing (ESRCH) has nothing more to count.
      ok = Add(enter, tid, &syscall_fds_) && ok;
      ok = Add(futex, tid, &futex_fds_) && ok;
    }
    closedir(tasks);
    ok_ = ok && !syscall_fds_.empty();
  }
  ~KernelCounter() {
    for (int fd : syscall_fds_) close(fd);
    for (int fd : futex_fds_) close(fd);
  }

  KernelCounts Read() const {
    KernelCounts c;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
      c.switches_counted = true;
      c.voluntary_switches = static_cast<uint64_t>(usage.ru_nvcsw);
      c.involuntary_switches = static_cast<uint64_t>(usage.ru_nivcsw);
    }
    if (ok_) {
      c.calls_counted = Sum(syscall_fds_, &c.syscalls) && Sum(futex_fds_, &c.futex_calls);
    }
    return c;
  }
#else
  KernelCounter() = default;
  KernelCounts Read() const { return {}; }
#endif
  KernelCounter(const KernelCounter&) = delete;
  KernelCounter& operator=(const KernelCounter&) = delete;

 private:
#ifdef __linux__
  static long TracepointId(const char* event) {
    for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
      const std::string path = std::string(root) + event + "/id";
      if (FILE* f = std::fopen(path.c_str(), "r")) {
        long id = -1;
        if (std::fscanf(f, "%ld", &id) != 1) id = -1;
        std::fclose(f);
        if (id >= 0) return id;
      }
    }
    return -1;
  }

  // A counting event on thread `tid` that every thread it creates inherits.
  static int Open(long tracepoint, pid_t tid) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = static_cast<uint64_t>(tracepoint);
    attr.inherit = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
  }

  static bool Add(long tracepoint, pid_t tid, std::vector<int>* fds) {
    const int fd = Open(tracepoint, tid);
    if (fd >= 0) fds->push_back(fd);
    return fd >= 0 || errno == ESRCH;
  }

  // An inherited event's read value includes the threads that inherited it.
  static bool Sum(const std::vector<int>& fds, uint64_t* total) {
    for (int fd : fds) {
      uint64_t v = 0;
      if (read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return false;
      *total += v;
    }
    return true;
  }

  std::vector<int> syscall_fds_, futex_fds_;
  bool ok_ = false;
#endif
};

}  // namespace vt_bench
