// Where the three senders' requests differ: the header lines and the user
// agent of a worker's question, a host's (no-socket) question and a server
// check, for the same settings. That the worker and the host send the same
// request otherwise is shown end to end by ComposedRequestTest, and that the
// server check sends no Expect header by ServerStatusTest.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/library_version.h"
#include "transport/request_composer.h"

namespace corvane::vantor {
namespace {

const std::string kPragma(RequestComposer::kPragmaHeader);

TEST(RequestComposerTest, HeaderLinesAndUserAgentOfEachSender) {
  RequestSettings settings;
  settings.server_host = L"cloud.example.test";
  settings.product_user_agent = L"P;1.0;123;;guid";
  settings.language = 5;
  settings.tenant = L"t-1";
  settings.clp = L"c-2";
  const std::string token = ";" + LibraryVersionToken();
  const struct {
    const char* name;
    RequestKind kind;
    bool verbose;
    std::wstring origin;
    std::vector<std::string> lines;
    std::string user_agent;
  } cases[] = {
      {"worker",
       RequestKind::kQuestion,
       false,
       L"",
       {"Expect:"},
       "P;1.0;123;;guid" + token + ";eng;LANG=en_AU;TENANT_ID=t-1;CLP_ID=c-2"},
      {"worker, verbose, origin",
       RequestKind::kQuestion,
       true,
       L"origin.test",
       {"Expect:", kPragma, "X-OZNF-Origin-Host: origin.test"},
       "P;1.0;123;;guid" + token + ";eng;LANG=en_AU;TENANT_ID=t-1;CLP_ID=c-2"},
      {"worker, origin equal to the server",
       RequestKind::kQuestion,
       false,
       L"cloud.example.test",
       {"Expect:"},
       "P;1.0;123;;guid" + token + ";eng;LANG=en_AU;TENANT_ID=t-1;CLP_ID=c-2"},
      {"host, verbose, origin",
       RequestKind::kHostQuestion,
       true,
       L"origin.test",
       {"Expect:"},
       "P;1.0;123;;guid" + token + ";eng"},
      {"server check",
       RequestKind::kServerCheck,
       false,
       L"",
       {"Expect:"},
       "P;1.0;123;;guid" + token},
      {"server check, verbose, origin",
       RequestKind::kServerCheck,
       true,
       L"origin.test",
       {"Expect:", kPragma, "X-OZNF-Origin-Host: origin.test"},
       "P;1.0;123;;guid" + token},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.verbose = c.verbose;
    settings.origin_host = c.origin;
    RequestComposer composer(c.kind);
    composer.Apply(settings);
    EXPECT_EQ(composer.HeaderLines(), c.lines);
    EXPECT_EQ(composer.UserAgent("eng"), c.user_agent);
    EXPECT_EQ(composer.Url("vnr/x"), "https://cloud.example.test/vnr/x");
  }
}

}  // namespace
}  // namespace corvane::vantor
