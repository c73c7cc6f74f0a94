// A CA bundle found in the current folder is read when it is found and
// checked, at vtCreateHandle: putting another CA at its name afterwards (a
// rename and a link, as a user who can write the folder does) never makes
// the handle trust what the checked bundle does not. (On Windows the other
// CA comes as a copy: the test programs there make no links.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/test_pki.h"
#include "query_harness.h"
#include "support/planted_files.h"
#include "support/posix_only.h"
#include "support/scoped_state.h"

namespace vt_e2e {
namespace {

TEST(FoundBundleTest, ASwapAfterTheCheckChangesNothing) {
  RefServer server{RefServerOptions{.tls = true}};
  VT_START_OR_SKIP(server);
  const auto* pki = corvane::vantor::fixtures::TestPki::Get();
  ASSERT_NE(pki, nullptr);
  TempFolder cwd{"vt-found-bundle-"};
  TempFolder data{"vt-found-bundle-data-"};
  // The bundle that passes the check trusts another CA than the server's.
  const auto bundle = cwd.Write("curl-ca-bundle.crt", TempFolder::Read(pki->unrelated_ca_file()));

  std::unique_ptr<Handle> handle;
  std::wstring here_name;  // the current folder as the system names it (Windows: "Z:\\tmp\\...")
  {
    corvane::vantor::support::ScopedCurrentPath here(cwd.path());
    here_name = std::filesystem::current_path().wstring();
    handle = std::make_unique<Handle>(VTDL_FILE, VTDL_QUERY);
  }
  std::wstring ca_path(1024, L'\0');
  ASSERT_EQ(vtGetConfigString(handle->id(), VTDL_CONFIG_KEY_CA_INFO_PATH, ca_path.data(),
                              static_cast<uint32_t>(ca_path.size())),
            VTDL_OK);
  ASSERT_EQ(std::wstring(ca_path.c_str()), here_name) << "the bundle was not found there";
  ASSERT_TRUE(std::filesystem::equivalent(here_name, cwd.path()));

  // The swap: the checked file moves away, a link to the server's CA takes
  // its name (on Windows a copy of it: support::PlantLinkOrCopy).
  std::filesystem::rename(bundle, cwd.At("checked.crt"));
  corvane::vantor::support::PlantLinkOrCopy(server.ca_file(), bundle);

  handle->Apply(
      {{VTDL_CONFIG_KEY_SERVER_HOST, Wide(server.host() + ":" + std::to_string(server.port()))},
       {VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0},
       {VTDL_CONFIG_KEY_DATA_PATH, data.Wide()},
       {VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 2}});
  ASSERT_EQ(handle->Start(), VTDL_OK);
  const Answer a = Ask(*handle, Question::File("swapped"));
  EXPECT_EQ(a.rc, VTDL_NETWORK_ERROR) << a.Describe();
  EXPECT_EQ(a.detail, 10060) << a.Describe();
}

}  // namespace
}  // namespace vt_e2e
