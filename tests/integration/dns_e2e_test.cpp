// The library's own name resolution end to end, through the exported
// functions: the system resolver that libcurl uses cannot resolve the service
// host, while the own DNS client, asking the name server of the resolver
// configuration (a dnsmasq on loopback), can. Each test runs in a mount
// namespace of its own (resolver_sandbox.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/dnsmasq_server.h"
#include "fixtures/ref_server.h"
#include "resolver_sandbox.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace vt_dns_e2e {
namespace {

namespace fx = corvane::vantor::fixtures;
namespace support = corvane::vantor::support;

constexpr const char* kServiceName = "vantor-svc.test";    // only the test's name server knows it
constexpr const char* kUnknownName = "nobody-knows.test";  // nobody does
constexpr int32_t kResolveErrorDetail = 10000 + 6;         // CURLE_COULDNT_RESOLVE_HOST

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A CA ("ca.crt") and a server certificate for `name` ("server.crt",
// "server.key") in `dir`, made with the openssl command.
fx::StartResult MakeCertificate(const support::TempFolder& dir, const std::string& name) {
  const std::string openssl = fx::FindProgram("openssl");
  if (openssl.empty()) return fx::StartResult::Skip("the openssl program is not installed");
  const std::string cnf = dir.File("openssl.cnf");
  support::WriteTextFile(
      cnf,
      "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = placeholder\n"
      "[ca_ext]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign\n"
      "subjectKeyIdentifier = hash\n"
      "[leaf_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
      "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:" +
          name + "\n");
  const std::vector<std::string> key = {
      "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"};
  std::vector<std::string> ca = {openssl,
                                 "req",
                                 "-x509",
                                 "-config",
                                 cnf,
                                 "-extensions",
                                 "ca_ext",
                                 "-subj",
                                 "/CN=Vantor DNS Test CA",
                                 "-keyout",
                                 dir.File("ca.key"),
                                 "-out",
                                 dir.File("ca.crt")};
  std::vector<std::string> leaf = {openssl,
                                   "req",
                                   "-x509",
                                   "-config",
                                   cnf,
                                   "-extensions",
                                   "leaf_ext",
                                   "-subj",
                                   "/CN=" + name,
                                   "-CA",
                                   dir.File("ca.crt"),
                                   "-CAkey",
                                   dir.File("ca.key"),
                                   "-keyout",
                                   dir.File("server.key"),
                                   "-out",
                                   dir.File("server.crt")};
  ca.insert(ca.end(), key.begin(), key.end());
  leaf.insert(leaf.end(), key.begin(), key.end());
  const std::string log = dir.File("openssl.log");
  if (fx::RunProgram(ca, log) != 0 || fx::RunProgram(leaf, log) != 0) {
    return fx::StartResult::Fail("openssl: " + support::TailOfFile(log));
  }
  return fx::StartResult::Ok();
}

// Integer settings of a handle, applied in order.
using Numbers = std::vector<std::pair<uint32_t, int32_t>>;

// A handle of the file engine, deleted with the object; a query handle is
// started after `settings`.
class ServiceHandle {
 public:
  ServiceHandle(uint32_t operation_type, const std::string& server_host, const std::string& ca_file,
                const std::string& data_dir, const Numbers& settings) {
    EXPECT_EQ(vtCreateHandle(VTDL_FILE, operation_type, &id_), VTDL_OK);
    Numbers numbers = {{VTDL_CONFIG_KEY_THREAD_COUNT, 1},
                       {VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 2},
                       {VTDL_CONFIG_KEY_QUERY_TIMEOUT, 20},
                       {VTDL_CONFIG_KEY_TASK_TIMEOUT, 30000}};
    numbers.insert(numbers.end(), settings.begin(), settings.end());
    for (const auto& [key, value] : numbers) {
      EXPECT_EQ(vtSetConfigInteger(id_, key, value), VTDL_OK) << key;
    }
    const std::pair<uint32_t, std::string> texts[] = {{VTDL_CONFIG_KEY_SERVER_HOST, server_host},
                                                      {VTDL_CONFIG_KEY_CA_INFO_PATH, ca_file},
                                                      {VTDL_CONFIG_KEY_DATA_PATH, data_dir}};
    for (const auto& [key, value] : texts) {
      EXPECT_EQ(vtSetConfigString(id_, key, Wide(value).c_str()), VTDL_OK) << key;
    }
    if (operation_type == VTDL_QUERY) {
      EXPECT_EQ(vtStartService(id_), VTDL_OK);
    }
  }
  ~ServiceHandle() {
    if (id_ != 0) {
      EXPECT_EQ(vtDeleteHandle(id_), VTDL_OK);
    }
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  uint64_t id() const { return id_; }

 private:
  uint64_t id_ = 0;
};

// What one question or probe came back with.
struct Outcome {
  int32_t rc = -100;
  int32_t curl = -100;
  int32_t http = -100;
  int32_t detail = -100;
  std::string body;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "rc=" << o.rc << " curl=" << o.curl << " http=" << o.http << " detail=" << o.detail
             << " body=\"" << o.body << "\"";
}

// A file question (keys version 3) whose digest is made from `label`.
Outcome Ask(const ServiceHandle& handle, const std::string& label) {
  uint8_t digest[VTDL_DIGEST_SIZE] = {};
  for (size_t i = 0; i < label.size(); ++i)
    digest[i % VTDL_DIGEST_SIZE] ^= static_cast<uint8_t>(label[i] + i);
  vtFileKeysV3 keys{};
  keys.version = VTDL_FILE_KEYS_VERSION_3;
  keys.number1 = 1024;
  keys.digest1 = digest;
  keys.engine_name = "dns-e2e";
  const std::string input = "features of " + label;
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, handle.id()};
  vtResultStruct* record = nullptr;
  Outcome o;
  o.rc = vtQuery(&para, &keys, reinterpret_cast<const uint8_t*>(input.data()),
                 static_cast<uint32_t>(input.size()), &record);
  if (!record) return o;
  vtGetResultInteger(record, VTDL_RESULT_KEY_CURL_ERROR_CODE, &o.curl);
  vtGetResultInteger(record, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &o.http);
  vtGetResultInteger(record, VTDL_RESULT_KEY_DETAIL_CODE, &o.detail);
  const uint8_t* body = nullptr;
  int32_t size = 0;
  if (vtGetResultBlob(record, &body, &size) == VTDL_OK && body && size > 0) {
    o.body.assign(reinterpret_cast<const char*>(body), static_cast<size_t>(size));
  }
  EXPECT_EQ(vtDeleteResult(record), VTDL_OK);
  return o;
}

// libcurl's resolve error, as a question's result reports it.
void ExpectResolveError(const Outcome& o) {
  EXPECT_EQ(o.rc, VTDL_NETWORK_ERROR) << o;
  EXPECT_EQ(o.curl, 6) << o;
  EXPECT_EQ(o.detail, kResolveErrorDetail) << o;
}

Outcome Probe(const ServiceHandle& handle) {
  Outcome o;
  double seconds = -1;
  o.rc = vtChkServerStatus(handle.id(), 20000, &o.http, &seconds);
  return o;
}

class OwnDnsE2eTest : public ::testing::Test {
 protected:
  // Only the run inside the sandbox starts servers.
  void SetUp() override {
    if (!InSandbox()) return;
    const fx::StartResult certificate = MakeCertificate(pki_, kServiceName);
    if (certificate.skipped) GTEST_SKIP() << certificate.message;
    ASSERT_TRUE(certificate.ok) << certificate.message;
    server_ = std::make_unique<fx::RefServer>(fx::RefServerOptions{
        .tls = true, .cert_file = pki_.File("server.crt"), .key_file = pki_.File("server.key")});
    VT_START_OR_SKIP(*server_);
    ASSERT_TRUE(
        server_->AddRule(fx::RefRule{.status = 200, .body = "verdict=clean", .max_age = 60}));
    VT_START_OR_SKIP(dns_);
    std::string error;
    ASSERT_TRUE(PointNameServerAt(dns_.address(), &error)) << error;
    // The counters are decided at handle creation, from the INI in the current folder.
    ASSERT_TRUE(support::WriteTextFile("vantorlib.ini", "[VTDL_FILE]\nEnablePerfCounter=1\n"));

    // The system resolver really cannot: getent asks the same name service as libcurl.
    const std::string getent = fx::FindProgram("getent");
    if (!getent.empty()) {
      ASSERT_NE(fx::RunProgram({getent, "hosts", kServiceName}, "/dev/null"), 0)
          << "the system resolver knows " << kServiceName;
    }
  }

  std::string HostAndPort(const std::string& name) const {
    return name + ":" + std::to_string(server_->port());
  }

  std::unique_ptr<ServiceHandle> Open(uint32_t operation_type, const std::string& name,
                                      const Numbers& settings) {
    return std::make_unique<ServiceHandle>(operation_type, HostAndPort(name), pki_.File("ca.crt"),
                                           data_.path().string(), settings);
  }

  // Queries dnsmasq logged for `name` (any record type).
  size_t DnsQueriesFor(const std::string& name) const {
    std::istringstream lines(dns_.log());
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("query[") != std::string::npos &&
          line.find("] " + name + " from") != std::string::npos)
        ++n;
    }
    return n;
  }

  // dnsmasq logs each query as it arrives; the wait only covers a slow machine.
  size_t WaitForDnsQueries(const std::string& name, size_t at_least) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t n = DnsQueriesFor(name);
    while (n < at_least && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = DnsQueriesFor(name);
    }
    return n;
  }

  // The first resolution of `name`: dnsmasq saw at least `queries` questions
  // for it and the own-DNS count went to one.
  void ExpectOneResolution(const std::string& name, size_t queries) const {
    EXPECT_GE(WaitForDnsQueries(name, queries), queries) << dns_.log();
    EXPECT_EQ(FileEngineDnsQueries(), std::optional<uint64_t>(1));
  }

  // Runs `call` and checks that it sent no DNS question about `name` and
  // left the own-DNS count as it was.
  template <typename Call>
  Outcome WithoutNewResolution(const std::string& name, Call call) const {
    const size_t logged = DnsQueriesFor(name);
    const std::optional<uint64_t> count = FileEngineDnsQueries();
    const Outcome outcome = call();
    EXPECT_EQ(DnsQueriesFor(name), logged) << dns_.log();
    EXPECT_EQ(FileEngineDnsQueries(), count);
    return outcome;
  }

  // Requests that reached refserver under the service name.
  size_t RequestsNamed(const std::string& name) {
    size_t n = 0;
    for (const fx::RecordedRequest& r : server_->requests()) {
      if (r.header("Host") == HostAndPort(name)) ++n;
    }
    return n;
  }

  support::TempFolder pki_{"vt-dns-e2e-pki-"};
  support::TempFolder data_{"vt-dns-e2e-data-"};
  std::unique_ptr<fx::RefServer> server_;
  fx::DnsmasqServer dns_{
      fx::DnsmasqOptions{.hosts = {{kServiceName, "127.0.0.1"}}, .local_domains = {"test"}}};
};

TEST_F(OwnDnsE2eTest, QueryReachesHostOnlyTheOwnResolverKnows) {
  VT_RUN_IN_RESOLVER_SANDBOX();
  auto handle = Open(VTDL_QUERY, kServiceName, {{VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 1}});

  const Outcome first = Ask(*handle, "first");
  EXPECT_EQ(first.rc, VTDL_OK) << first;
  EXPECT_EQ(first.http, 200) << first;
  EXPECT_EQ(first.body, "verdict=clean");
  // The pinned address kept the name: the request and the certificate check
  // were for the service name.
  EXPECT_EQ(RequestsNamed(kServiceName), 1u);
  ExpectOneResolution(kServiceName, 1);

  // Another question goes out without a new resolution.
  const Outcome second = WithoutNewResolution(kServiceName, [&] { return Ask(*handle, "second"); });
  EXPECT_EQ(second.rc, VTDL_OK) << second;
  EXPECT_EQ(RequestsNamed(kServiceName), 2u);
}

TEST_F(OwnDnsE2eTest, UnknownHostFailsOnceThenFromTheFailureCache) {
  VT_RUN_IN_RESOLVER_SANDBOX();
  // The purge interval stays at its default.
  auto handle = Open(VTDL_QUERY, kUnknownName, {{VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 1}});

  ExpectResolveError(Ask(*handle, "first"));
  ExpectOneResolution(kUnknownName, 2);  // both families were asked for

  ExpectResolveError(WithoutNewResolution(kUnknownName, [&] { return Ask(*handle, "second"); }));
  EXPECT_EQ(server_->requests().size(), 0u);
}

TEST_F(OwnDnsE2eTest, ZeroPurgeIntervalResolvesEveryTime) {
  VT_RUN_IN_RESOLVER_SANDBOX();
  auto handle = Open(
      VTDL_QUERY, kUnknownName,
      {{VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 1}, {VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL, 0}});

  ExpectResolveError(Ask(*handle, "first"));
  ExpectOneResolution(kUnknownName, 2);
  // Nothing is kept for even a second: the failure is asked about again.
  ExpectResolveError(Ask(*handle, "second"));
  EXPECT_GE(WaitForDnsQueries(kUnknownName, 4), 4u) << dns_.log();
  EXPECT_EQ(FileEngineDnsQueries(), std::optional<uint64_t>(2));
}

TEST_F(OwnDnsE2eTest, ServerStatusProbeResolvesThroughTheOwnClient) {
  VT_RUN_IN_RESOLVER_SANDBOX();
  // No service start: the probe creates the DNS helper itself.
  auto handle = Open(VTDL_CHK_SVR_STATUS, kServiceName, {{VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 1}});

  const Outcome first = Probe(*handle);
  EXPECT_EQ(first.rc, VTDL_OK) << first;
  EXPECT_EQ(first.http, 200) << first;
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/vnr/file/v2/chksvr");
  EXPECT_EQ(requests[0].header("Host"), HostAndPort(kServiceName));
  ExpectOneResolution(kServiceName, 1);

  // Each probe has a fresh HTTP client, so libcurl fails to resolve again;
  // the helper the handle kept answers from its cache.
  const Outcome second = WithoutNewResolution(kServiceName, [&] { return Probe(*handle); });
  EXPECT_EQ(second.rc, VTDL_OK) << second;
  EXPECT_EQ(RequestsNamed(kServiceName), 2u);
}

TEST_F(OwnDnsE2eTest, WithoutOwnDnsTheServiceHostStaysUnresolved) {
  VT_RUN_IN_RESOLVER_SANDBOX();
  {
    auto handle = Open(VTDL_QUERY, kServiceName, {{VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0}});
    ExpectResolveError(Ask(*handle, "first"));
  }
  {
    auto handle = Open(VTDL_CHK_SVR_STATUS, kServiceName, {{VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0}});
    const Outcome probe = Probe(*handle);
    EXPECT_EQ(probe.rc, VTDL_NETWORK_ERROR) << probe;
    EXPECT_EQ(probe.http, 0) << probe;
  }
  EXPECT_EQ(DnsQueriesFor(kServiceName), 0u) << dns_.log();
  EXPECT_EQ(server_->requests().size(), 0u);
  EXPECT_EQ(FileEngineDnsQueries().value_or(0), 0u);
}

}  // namespace
}  // namespace vt_dns_e2e
