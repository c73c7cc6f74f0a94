// One question, two ways out: a query handle's worker sends it itself (what
// refserver received), a no-socket handle hands it to the host to send (the
// request info). Both come from one composer, so for the same question and
// settings they are the same request: method, host, path, header lines,
// body bytes, and a user agent that differs only by the parts only a worker
// sends (language, tenant, CLP). With EnableCURLVerbose a worker also sends
// the Pragma line that makes the front end report its caching to the trace:
// the comparison runs with it off.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "query_harness.h"

namespace vt_e2e {
namespace {

// The request info's parts, copied out of the record.
struct HostRequest {
  int32_t rc = -1;
  uint32_t method = 0;
  std::string domain, path, user_agent, body;
  std::vector<std::string> extra_headers;
};

HostRequest Compose(const Handle& handle, const Question& q) {
  HostRequest out;
  const vtQueryStruct para = handle.Para();
  vtHTTPRequestInfo* info = nullptr;
  out.rc = vtComposeHTTPRequestInfo(&para, q.keys(), q.input().data(),
                                    static_cast<uint32_t>(q.input().size()), &info);
  if (out.rc != VTDL_OK || !info) return out;
  out.method = info->http_method;
  out.domain.assign(info->domain, info->domain_len);
  out.path.assign(info->path, info->path_len);
  out.user_agent.assign(info->user_agent, info->user_agent_len);
  out.body.assign(reinterpret_cast<const char*>(info->body), info->body_len);
  for (uint32_t i = 0; i < info->extra_header_count; ++i) {
    out.extra_headers.emplace_back(info->extra_headers[i], info->extra_header_lens[i]);
  }
  vtReleaseRequestInfo(&info);
  return out;
}

// The zlib stream the library sends for `input` (default level).
std::string Zlib(const std::vector<uint8_t>& input) {
  std::string out(compressBound(input.size()), '\0');
  uLongf size = out.size();
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, input.data(), input.size(),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(size);
  return out;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Headers libcurl adds of its own accord, which a host's HTTP client adds
// its own way: not part of what the library composes.
bool IsClientOwn(const std::string& name) {
  const std::string n = Lower(name);
  return n == "host" || n == "user-agent" || n == "accept" || n == "accept-encoding" ||
         n == "content-length" || n == "content-type";
}

class ComposedRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }

  RefServer server_{RefServerOptions{.tls = true}};
  TempFolder query_data_{"vt-composed-q-"};
  TempFolder host_data_{"vt-composed-h-"};
};

struct SameRequestCase {
  const char* name;
  bool behavior;
  int32_t compression;
};

TEST_F(ComposedRequestTest, BothPathsComposeTheSameRequest) {
  const std::vector<SameRequestCase> cases = {
      {"file question, compressed", false, 1},
      {"file question, plain body", false, 0},
      {"behaviour question, compressed", true, 1},
  };
  for (const SameRequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Question q = c.behavior ? Question::Behavior(c.name, 17, 0xabcd, "behaviour-engine")
                            : Question::File(c.name, "file-engine");
    std::vector<uint8_t> input;
    for (int i = 0; i < 3000; ++i) input.push_back(static_cast<uint8_t>(i * 31 % 251));
    q.set_input(input);
    const int32_t engine = c.behavior ? VTDL_BEHAVIOR : VTDL_FILE;
    const std::vector<Setting> settings = {
        {VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, std::wstring(L"CorvaneScan/7.1;7.1;1234;;{client}")},
        {VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, c.compression},
        {VTDL_CONFIG_KEY_LANGUAGE_INFO, 5},
        {VTDL_CONFIG_KEY_TENANT_ID, std::wstring(L"tenant-42")},
        {VTDL_CONFIG_KEY_CLP_ID, std::wstring(L"clp-7")},
        {VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0},
    };

    // The socket path: what the worker put on the wire.
    ASSERT_TRUE(server_.ClearRequests());
    {
      Handle handle(engine, VTDL_QUERY);
      handle.Apply(ServerSettings(server_, query_data_));
      handle.Apply(settings);
      ASSERT_EQ(handle.Start(), VTDL_OK);
      const Answer a = Ask(handle, q);
      ASSERT_EQ(a.rc, VTDL_OK) << a.Describe();
    }
    const std::vector<RecordedRequest> seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    const RecordedRequest& wire = seen[0];

    // The no-socket path: what the host is handed.
    Handle handle(engine, VTDL_NO_SOCKET);
    handle.Apply(ServerSettings(server_, host_data_));
    handle.Apply(settings);
    ASSERT_EQ(handle.Start(), VTDL_OK);
    const HostRequest host = Compose(handle, q);
    ASSERT_EQ(host.rc, VTDL_OK);

    EXPECT_EQ(host.method, static_cast<uint32_t>(VTDL_HTTP_METHOD_POST));
    EXPECT_EQ(wire.method, "POST");
    EXPECT_EQ(wire.header("Host"), host.domain);
    EXPECT_EQ(wire.path, "/" + host.path);

    // The same body bytes: the zlib stream of the input, or the input.
    const std::string plain(input.begin(), input.end());
    EXPECT_EQ(host.body, c.compression == 1 ? Zlib(input) : plain);
    EXPECT_EQ(wire.body_size, host.body.size());
    EXPECT_EQ(wire.compressed, c.compression == 1);
    EXPECT_EQ(wire.body, plain);  // as refserver inflated it

    // The same header lines: each line the host is given is on the wire
    // ("Name:" with no value means "send no such header", as libcurl reads
    // it), and the wire carries no composed header the host was not given.
    for (const std::string& line : host.extra_headers) {
      const size_t colon = line.find(':');
      ASSERT_NE(colon, std::string::npos) << line;
      const std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (value.empty()) {
        EXPECT_EQ(wire.header(name), std::nullopt) << line;
      } else {
        EXPECT_EQ(wire.all_headers(name), std::vector<std::string>{value}) << line;
      }
    }
    for (const auto& [name, value] : wire.headers) {
      if (IsClientOwn(name)) continue;
      const bool given = std::any_of(
          host.extra_headers.begin(), host.extra_headers.end(),
          [&](const std::string& line) { return Lower(line) == Lower(name + ": " + value); });
      EXPECT_TRUE(given) << name << ": " << value;
    }

    // The worker's user agent is the host's with the worker's own parts.
    EXPECT_EQ(wire.header("User-Agent"),
              host.user_agent + ";LANG=en_AU;TENANT_ID=tenant-42;CLP_ID=clp-7");
  }
}

}  // namespace
}  // namespace vt_e2e
