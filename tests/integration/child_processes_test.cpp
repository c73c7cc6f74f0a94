// What the library leaves to the host's children: a program the host starts
// (fork and exec) receives none of the library's sockets or files, and a
// child forked without exec finds its parent's handles answering a clear
// status while it may make handles of its own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "query_harness.h"
#include "support/posix_only.h"
#include "support/temp_folder.h"

namespace vt_e2e {
namespace {

#ifndef _WIN32
// What the descriptors a program started now receives refer to, as
// `ls -l /proc/self/fd` in that program lists them ("socket:[1234]", a
// path). The listing's own folder descriptor is left out; the numbers are
// not kept (the runner's own descriptors take different ones each time).
std::multiset<std::string> InheritedByAChild(const TempFolder& folder) {
  const std::string out = folder.File("fds.txt");
  // Started by hand: the child opens only its output (close-on-exec, then
  // moved to standard output) before the exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
    char* const argv[] = {const_cast<char*>("/bin/ls"), const_cast<char*>("-l"),
                          const_cast<char*>("/proc/self/fd"), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = -1;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::multiset<std::string> fds;
  std::istringstream lines(TempFolder::Read(out));
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    if (target.rfind("/proc/", 0) == 0) continue;  // ls's own listing
    fds.insert(target);
  }
  return fds;
}

#endif

class ChildProcessTest : public ServerHandleTest {};

// A query handle with connections open (five of them, each with its
// libcurl multi handle) and an answer in its cache: the program started
// then has what it had before, nothing more.
TEST_F(ChildProcessTest, AProgramTheHostStartsGetsNoDescriptorOfTheLibrary) {
  VT_POSIX_ONLY(
      "a program started by fork(2) and exec(2); Windows handles are opened not inheritable");
#ifndef _WIN32
  TempFolder scratch("vt-child-fds-");
  const auto before = InheritedByAChild(scratch);
  ASSERT_FALSE(before.empty());  // at least its standard streams
  auto handle = Open({{VTDL_CONFIG_KEY_THREAD_COUNT, 5}});
  for (int i = 0; i < 3; ++i) {
    const Answer a = Ask(*handle, Question::File("asked before the exec " + std::to_string(i)));
    ASSERT_EQ(a.rc, VTDL_OK) << a.Describe();
  }
  const auto during = InheritedByAChild(scratch);
  std::vector<std::string> added;
  std::set_difference(during.begin(), during.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  std::string leaked;
  for (const std::string& target : added) leaked += target + "\n";
  EXPECT_EQ(leaked, "");
  EXPECT_EQ(handle->Delete(), VTDL_OK);
#endif
}

#ifndef _WIN32
// What one call in a forked child returned, against what it should.
struct ChildCheck {
  const char* call;
  std::function<int32_t()> run;
  int32_t expected;
};

// Runs `checks` in a child forked now (which then may do `more`) and
// returns what went wrong there, as text; the child never returns to the
// test's own code, and a child that hangs is killed.
std::string InAForkedChild(const std::vector<ChildCheck>& checks,
                           const std::function<std::string()>& more = {}) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    std::string failures;
    for (const ChildCheck& c : checks) {
      const auto start = std::chrono::steady_clock::now();
      const int32_t got = c.run();
      const auto took = std::chrono::steady_clock::now() - start;
      if (got != c.expected) {
        failures += std::string(c.call) + " returned " + std::to_string(got) + ", not " +
                    std::to_string(c.expected) + "\n";
      }
      if (took > std::chrono::seconds(1)) failures += std::string(c.call) + " took over 1 s\n";
    }
    if (more) failures += more();
    failures += "done";
    (void)!::write(report[1], failures.data(), failures.size());
    ::_exit(0);  // neither the test's teardown nor the library's unload
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  pollfd ready{report[0], POLLIN, 0};
  while (::poll(&ready, 1, 60000) == 1) {
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "done") != 0) {
    ::kill(pid, SIGKILL);
    text += " (the child did not finish)";
  } else {
    text.resize(text.size() - 4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}
#endif

// A child forked without exec while the parent's query handle has
// connections open and workers running: every call on the parent's handle
// answers VTDL_SERVICE_STOPPED at once (vtDeleteHandle VTDL_OK) without
// touching the parent's threads, connections or locks, and the child may
// make a handle of its own. The parent's handle serves on unharmed.
TEST_F(ChildProcessTest, AForkedChildFindsTheParentsHandlesStopped) {
  VT_POSIX_ONLY("fork(2)");
#ifndef _WIN32
  auto handle = Open({{VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 10}});
  const Question before = Question::File("asked before the fork");
  ASSERT_EQ(Ask(*handle, before).rc, VTDL_OK);
  const uint64_t h = handle->id();
  const Question in_child = Question::File("asked in the child");
  const std::vector<ChildCheck> checks = {
      {"vtQuery", [&] { return Ask(*handle, in_child).rc; }, VTDL_SERVICE_STOPPED},
      {"vtStartService", [&] { return vtStartService(h); }, VTDL_SERVICE_STOPPED},
      {"vtReloadService", [&] { return vtReloadService(h); }, VTDL_SERVICE_STOPPED},
      {"vtSetConfigInteger",
       [&] { return vtSetConfigInteger(h, VTDL_CONFIG_KEY_TASK_TIMEOUT, 100); },
       VTDL_SERVICE_STOPPED},
      {"vtGetConfigInteger",
       [&] {
         int32_t value = 0;
         return vtGetConfigInteger(h, VTDL_CONFIG_KEY_TASK_TIMEOUT, &value);
       },
       VTDL_SERVICE_STOPPED},
      {"vtGetConfigString",
       [&] {
         wchar_t text[256];
         return vtGetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST, text, 256);
       },
       VTDL_SERVICE_STOPPED},
      {"vtAsyncStopService", [&] { return vtAsyncStopService(h); }, VTDL_SERVICE_STOPPED},
      {"vtDeleteHandle", [&] { return vtDeleteHandle(h); }, VTDL_OK},
      {"vtDeleteHandle again", [&] { return vtDeleteHandle(h); }, VTDL_NOT_FOUND},
  };
  const std::string failures = InAForkedChild(checks, [&]() -> std::string {
    // A handle of the child's own, of the same kind as the parent's.
    Handle own;
    if (!own.created()) return "the child could not create a handle\n";
    if (own.id() == h) return "the child's handle took the parent's id\n";
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer ends a child of a threaded process that starts
    // threads; the child's own service is not started here.
    return "";
#else
    own.Apply(ServerSettings(server_, data_));
    if (own.Start() != VTDL_OK) return "the child's handle did not start\n";
    const Answer a = Ask(own, Question::File("asked on the child's own handle"));
    if (a.rc != VTDL_OK || a.body != "refserver answer") return "child's own: " + a.Describe();
    return own.Delete() == VTDL_OK ? "" : "the child's handle was not deleted\n";
#endif
  });
  EXPECT_EQ(failures, "");

  // The parent's connection and workers were left alone.
  for (int i = 0; i < 3; ++i) {
    const Answer a = Ask(*handle, Question::File("asked after the fork " + std::to_string(i)));
    EXPECT_EQ(a.rc, VTDL_OK) << a.Describe();
    EXPECT_EQ(a.body, "refserver answer");
  }
  EXPECT_EQ(CountRequests(server_, in_child.rule_path()), 0u);
  EXPECT_EQ(handle->Delete(), VTDL_OK);
#endif
}

}  // namespace
}  // namespace vt_e2e
