// No credential reaches the log: a whole run, at TRACE with libcurl's verbose
// trace, with user information in every setting that can hold it (from the
// API and from the INI file), through a proxy that asks for authentication,
// on a query handle and a server-status handle. The log folder is read
// whole afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "query_harness.h"
#include "support/scoped_state.h"

namespace vt_e2e {
namespace {

std::string ReadFolder(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) all += TempFolder::Read(entry.path());
  }
  return all;
}

TEST(LogMaskingTest, NoCredentialOfAnySettingIsLogged) {
  RefServer server{RefServerOptions{.tls = true, .plain_port = true}};
  VT_START_OR_SKIP(server);
  TempFolder dir{"vt-mask-"};
  TempFolder data{"vt-mask-data-"};
  const std::string logs = dir.File("logs");
  std::filesystem::create_directories(logs);
  dir.Write("vantorlib_log.ini",
            "[OZCOMMONLOGGING]\nLogEnable=1\nLogLevel=0\nLogBuf=0\n"
            "LogFolderPath=" +
                logs + "\n");
  // From the INI file: the origin host of the file engine.
  dir.Write("vantorlib.ini", "[VTDL_FILE]\nOriginServerHost=ouser:INISECRET@origin.test\n");
  // The proxy asks once for basic authentication, then tunnels.
  ASSERT_TRUE(server.AddRule(RefRule{.method = "CONNECT",
                                     .times = 2,
                                     .status = 407,
                                     .headers = {"Proxy-Authenticate: Basic realm=\"r\""}}));
  const std::string service = server.host() + ":" + std::to_string(server.port());
  const std::string proxy = server.host() + ":" + std::to_string(server.plain_port());
  const std::vector<Setting> settings = {
      {VTDL_CONFIG_KEY_SERVER_HOST, Wide("suser:SERVERSECRET@" + service)},
      {VTDL_CONFIG_KEY_CA_INFO_PATH, Wide(server.ca_file())},
      {VTDL_CONFIG_KEY_DATA_PATH, data.Wide()},
      {VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0},
      {VTDL_CONFIG_KEY_USE_PROXY, 1},
      {VTDL_CONFIG_KEY_PROXY, Wide("http://puser:PROXYURLSECRET@" + proxy)},
      {VTDL_CONFIG_KEY_PROXY_USERNAME, L"puser"},
      {VTDL_CONFIG_KEY_PROXY_PASSWORD, L"PROXYPASSWORDSECRET"},
      {VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 2},
  };
  {
    corvane::vantor::support::ScopedCurrentPath cwd(dir.path());
    Handle query(VTDL_FILE, VTDL_QUERY);
    query.Apply(settings);
    ASSERT_EQ(query.Start(), VTDL_OK);
    const Answer a = Ask(query, Question::File("masked"));
    EXPECT_EQ(a.rc, VTDL_OK) << a.Describe();

    Handle probe(VTDL_BEHAVIOR, VTDL_CHK_SVR_STATUS);
    probe.Apply(settings);
    probe.Apply({{VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, L"ouser:APISECRET@origin.test"}});
    int32_t http = 0;
    double seconds = 0;
    EXPECT_EQ(vtChkServerStatus(probe.id(), 10000, &http, &seconds), VTDL_OK);
    EXPECT_EQ(query.Delete(), VTDL_OK);
    EXPECT_EQ(probe.Delete(), VTDL_OK);
  }

  const std::string log = ReadFolder(logs);
  // The run was logged, with the masked values in it.
  for (const char* seen : {"****@127.0.0.1", "****@origin.test", "List string properties"}) {
    EXPECT_NE(log.find(seen), std::string::npos) << seen;
  }
  for (const char* secret :
       {"SERVERSECRET", "PROXYURLSECRET", "PROXYPASSWORDSECRET", "INISECRET", "APISECRET"}) {
    const size_t at = log.find(secret);
    EXPECT_EQ(at, std::string::npos)
        << secret << " in: " << log.substr(log.rfind('\n', at) + 1, 300);
  }
}

}  // namespace
}  // namespace vt_e2e
