// Calls from a host thread's last moments. A thread_local object of the host
// that was made before the thread first used the library is destroyed after
// the library's own per-thread state; its destructor may still ask, read and
// delete results and compose requests, and each must work as at any other
// time (under the sanitizers: with no use of freed memory and no leak). On
// Windows these destructors run at the thread's detach, under the loader lock,
// and the library's own per-thread objects go there too: none of them waits
// or joins, so the calls neither hang nor find a per-thread object gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "query_harness.h"

namespace vt_e2e {
namespace {

// Runs g_at_thread_end when the thread's thread_local objects are destroyed.
// Not a field: with mingw-w64's emulated thread_local a thread_local object's
// own storage may be freed before its destructor runs.
std::function<void()> g_at_thread_end;
struct AtThreadEnd {
  ~AtThreadEnd() {
    if (g_at_thread_end) g_at_thread_end();
  }
};

class ThreadExitTest : public ServerHandleTest {};

TEST_F(ThreadExitTest, CallsFromAThreadLocalDestructorWorkAsAtAnyTime) {
  const Question early = Question::File("asked while the thread runs");
  const Question late = Question::File("asked while the thread ends");
  for (const Question* q : {&early, &late}) {
    ASSERT_TRUE(server_.AddRule({.path = q->rule_path(), .body = "answer", .max_age = 600}));
  }
  auto handle = Open();

  uint64_t no_socket = 0;
  ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &no_socket), VTDL_OK);
  const TempFolder no_socket_data("vt-thread-exit-");
  ASSERT_EQ(vtSetConfigString(no_socket, VTDL_CONFIG_KEY_DATA_PATH, no_socket_data.Wide().c_str()),
            VTDL_OK);
  ASSERT_EQ(vtSetConfigString(no_socket, VTDL_CONFIG_KEY_SERVER_HOST, L"cloud.example.test"),
            VTDL_OK);
  ASSERT_EQ(vtSetConfigInteger(no_socket, VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 1),
            VTDL_OK);
  ASSERT_EQ(vtStartService(no_socket), VTDL_OK);
  const auto compose = [&](const Question& q) {
    const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, no_socket};
    vtHTTPRequestInfo* info = nullptr;
    const int32_t rc = vtComposeHTTPRequestInfo(&para, q.keys(), q.input().data(),
                                                static_cast<uint32_t>(q.input().size()), &info);
    std::string path = info ? std::string(info->path, info->path_len) : "";
    if (info) vtReleaseRequestInfo(&info);
    return rc == VTDL_OK ? path : "status " + std::to_string(rc);
  };

  Answer early_answer, late_hit, late_sent;
  std::string early_path, late_path;
  int32_t late_kept_rc = -100;
  std::thread([&] {
    thread_local AtThreadEnd at_end;
    (void)at_end;
    g_at_thread_end = [&] {
      late_hit = Ask(*handle, early);  // from the cache
      late_sent = Ask(*handle, late);  // sent on this thread
      late_path = compose(late);
      Answer kept = Ask(*handle, early, /*keep=*/true);
      late_kept_rc = kept.rc;
      Release(&kept);
    };
    // The library's per-thread state is made now, after at_end.
    early_answer = Ask(*handle, early);
    early_path = compose(early);
    Answer kept = Ask(*handle, early, /*keep=*/true);
    Release(&kept);
  }).join();
  g_at_thread_end = nullptr;

  for (const Answer* a : {&early_answer, &late_hit, &late_sent}) {
    EXPECT_EQ(a->rc, VTDL_OK) << a->Describe();
    EXPECT_EQ(a->body, "answer") << a->Describe();
  }
  EXPECT_EQ(early_path, early.uri());
  EXPECT_EQ(late_path, late.uri());
  EXPECT_EQ(late_kept_rc, VTDL_OK);
  EXPECT_EQ(CountRequests(server_, early.rule_path()), 1u);  // the late hit was one
  EXPECT_EQ(CountRequests(server_, late.rule_path()), 1u);
  EXPECT_EQ(vtDeleteHandle(no_socket), VTDL_OK);
}

}  // namespace
}  // namespace vt_e2e
