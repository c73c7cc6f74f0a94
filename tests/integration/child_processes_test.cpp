// What the library leaves to the host's children: a program the host starts
// (fork and exec) receives none of the library's sockets or files, and a
// child forked without exec finds its parent's handles answering a clear
// status while it may make handles of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "query_harness.h"
#include "support/temp_folder.h"

namespace vt_e2e {
namespace {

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

class ChildProcessTest : public ServerHandleTest {};

// A query handle with connections open (five of them, each with its
// libcurl multi handle) and an answer in its cache: the program started
// then has what it had before, nothing more.
TEST_F(ChildProcessTest, AProgramTheHostStartsGetsNoDescriptorOfTheLibrary) {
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
}

}  // namespace
}  // namespace vt_e2e
