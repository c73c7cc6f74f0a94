/*
 * Runs the current gtest case again in a child process, under a mount namespace where private
 * files cover the resolver configuration, and turns the child's exit code and printed result lines
 * into the outer test's outcome. EnterSandbox is the switch: with the marker variable unset it
 * goes through RunInner and Report and answers false, while in the child the variable is set and
 * the test body goes on. There PointNameServerAt rewrites the bound file through the path held in
 * that same variable, and FileEngineDnsQueries reads a counter straight from shared memory.
 */
#include "resolver_sandbox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/child_process.h"
#include "support/temp_folder.h"
#include "vantorlib_counters.h"

namespace vt_dns_e2e {
namespace {

namespace fx = corvane::vantor::fixtures;
namespace support = corvane::vantor::support;

// Names the file the inner run may rewrite (bound over /etc/resolv.conf);
// its presence marks the inner run.
constexpr const char* kResolvEnv = "VANTOR_DNS_SANDBOX_RESOLV";
constexpr const char* kPlaceholder = "# no name server until the test starts one\n";
// kScript spells this value out as "exit 77" for a failed mount or cd, so the two must change
// together. RunInner turns it into a skip.
constexpr int kMountFailed = 77;

// $1 resolv.conf, $2 nsswitch.conf, $3 hosts, $4 working folder, then the
// command. Sharding variables would filter the single test away, and a
// results file would be written twice.
constexpr const char* kScript =
    "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf &&"
    " mount --bind \"$3\" /etc/hosts && mount -t tmpfs -o mode=1777 vt-shm /dev/shm || exit 77\n"
    "cd \"$4\" || exit 77\n"
    "VANTOR_DNS_SANDBOX_RESOLV=\"$1\"; export VANTOR_DNS_SANDBOX_RESOLV\n"
    "unset GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX GTEST_SHARD_STATUS_FILE GTEST_OUTPUT\n"
    "shift 4\n"
    "exec \"$@\"\n";

// Keeps the end of a long text, where gtest prints its summary: 7000 bytes become "..." and the
// last 6000.
std::string Tail(const std::string& text, size_t max_bytes = 6000) {
  return text.size() <= max_bytes ? text : "..." + text.substr(text.size() - max_bytes);
}

// Whether this process may make a mount namespace at all; asked once.
bool CanUnshareMounts(const std::string& unshare, std::string* why) {
  // An empty text means success; a failure text begins with "exit " and so is never empty. The
  // path given in the first call decides for the whole process.
  static const std::string failure = [&] {
    support::TempFolder dir("vt-unshare-probe-");
    const std::string out = dir.File("out");
    const int code = fx::RunProgram({unshare, "-m", "true"}, out, std::chrono::seconds(20));
    return code == 0 ? std::string()
                     : "exit " + std::to_string(code) + ": " + support::ReadTextFile(out);
  }();
  *why = failure;
  return failure.empty();
}

enum class Outcome { kPassed, kFailed, kSkipped };

struct InnerResult {
  Outcome outcome = Outcome::kFailed;
  std::string detail;
};

InnerResult RunInner() {
  const std::string unshare = fx::FindProgram("unshare");
  const std::string sh = fx::FindProgram("sh");
  if (unshare.empty() || sh.empty()) return {Outcome::kSkipped, "unshare or sh is not installed"};
  std::string why;
  if (!CanUnshareMounts(unshare, &why)) {
    return {Outcome::kSkipped, "no private mount namespace here (needs root): " + why};
  }

  support::TempFolder dir("vt-dns-sandbox-");
  const std::string run_dir = dir.File("run");
  std::error_code ec;
  std::filesystem::create_directory(run_dir, ec);
  const std::string resolv = dir.File("resolv.conf"), nss = dir.File("nsswitch.conf"),
                    hosts = dir.File("hosts"), out = dir.File("output");
  // getaddrinfo looks only at the private hosts file, which does not know the
  // test's names.
  if (ec || !support::WriteTextFile(resolv, kPlaceholder) ||
      !support::WriteTextFile(nss, "passwd: files\ngroup: files\nshadow: files\nhosts: files\n") ||
      !support::WriteTextFile(hosts, "127.0.0.1 localhost\n::1 localhost ip6-localhost\n")) {
    return {Outcome::kFailed, "cannot write the sandbox files in " + dir.path().string()};
  }
  // Resolved before the child starts, because inside the child's shell /proc/self/exe would name
  // the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {Outcome::kFailed, "cannot find the test program: " + ec.message()};
  // gtest gives null here outside a running test, so EnterSandbox has to be called from a test
  // body.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();

  // The second "sh" becomes $0, so the four paths land in $1 to $4 and, after "shift 4", "$@"
  // starts with the test program. Colour is off because escape codes would break up the result
  // lines searched for below.
  const int code = fx::RunProgram({unshare, "-m", sh, "-c", kScript, "sh", resolv, nss, hosts,
                                   run_dir, self, "--gtest_filter=" + filter, "--gtest_color=no"},
                                  out, std::chrono::seconds(120));
  const std::string text = support::ReadTextFile(out);
  if (code == kMountFailed) {
    return {Outcome::kSkipped,
            "cannot bind-mount the resolver files in a mount namespace: " + Tail(text)};
  }
  // gtest exits with 0 for a skipped test too, so the printed line has to tell a skip from a pass.
  if (text.find("[  SKIPPED ] " + filter) != std::string::npos)
    return {Outcome::kSkipped, Tail(text)};
  // Both conditions count: a filter that selects no test can also end with 0, but then no OK line
  // is printed.
  if (code == 0 && text.find("[       OK ] " + filter) != std::string::npos)
    return {Outcome::kPassed, {}};
  return {Outcome::kFailed,
          "the run in the namespace ended with " + std::to_string(code) + ":\n" + Tail(text)};
}

void Report(const InnerResult& result) {
  switch (result.outcome) {
    case Outcome::kPassed:
      return;
    case Outcome::kSkipped:
      // The macro returns, so control does not fall into the next case. It leaves only Report; the
      // test body stops because EnterSandbox answers false.
      GTEST_SKIP() << result.detail;
    case Outcome::kFailed:
      ADD_FAILURE() << result.detail;
      return;
  }
}

}  // namespace

bool InSandbox() {
  const char* path = std::getenv(kResolvEnv);
  return path && *path;
}

bool EnterSandbox() {
  if (InSandbox()) return true;
  Report(RunInner());
  return false;
}

bool PointNameServerAt(const std::string& address, std::string* error) {
  if (!InSandbox()) {
    *error = "not inside the sandbox";
    return false;
  }
  // The file is the one bound over /etc/resolv.conf, rewritten in place so
  // that the binding keeps showing it.
  const std::string text = "nameserver " + address + "\n";
  if (!support::WriteTextFile(std::getenv(kResolvEnv), text)) {
    *error = "cannot write the sandbox's resolver file";
    return false;
  }
  // Reading back through the system path shows that the bind mount is in effect and not just that
  // the private file was written.
  const std::string seen = support::ReadTextFile("/etc/resolv.conf");
  if (seen != text) {
    *error = "/etc/resolv.conf shows \"" + seen + "\" instead of the sandbox's file";
    return false;
  }
  return true;
}

std::optional<uint64_t> FileEngineDnsQueries() {
  std::ifstream in(std::string("/dev/shm/") + VTDL_PERF_COUNTER_PREFIX + "1", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file leaves the stream failed and the block empty, so it ends here too, like a block
  // that is still too short.
  if (block.size() < VTDL_PERF_COUNTER_BLOCK_SIZE) return std::nullopt;
  uint64_t value = 0;
  // Copied bytewise because the string's buffer need not be aligned for the counter block's type.
  std::memcpy(&value, block.data() + offsetof(vtPerfCounterBlock, dns_queries), sizeof value);
  return value;
}

}  // namespace vt_dns_e2e
