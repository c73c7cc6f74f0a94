// The product user agent through the exported functions: a composed text is
// verified at start, at reload and at the probe; the text that reaches the
// request (seen through a no-socket handle's composed request) in each mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

using corvane::vantor::fixtures::RunBuiltProgram;
using corvane::vantor::support::ReadTextFile;
using corvane::vantor::support::TempFolder;
using corvane::vantor::support::WriteTextFile;

// The same GUID in wide and narrow form: the configuration calls take wide strings, while the user
// agent in a request is char text. The two must be changed together, or the expected request texts
// stop matching.
constexpr const wchar_t* kGuid = L"6f1c2d3e-4a5b-6c7d-8e9f-0a1b2c3d4e5f";
constexpr const char* kGuidNarrow = "6f1c2d3e-4a5b-6c7d-8e9f-0a1b2c3d4e5f";

// The library's own field in the sent user agent: the word and the version with nothing between
// them. Asking the library at run time keeps the expected texts right when the version changes.
std::string Token() {
  char version[32] = "";
  EXPECT_EQ(vtGetVersion(version, sizeof version), VTDL_OK);
  return std::string("vantorlib") + version;
}

// The five parts in the order they are joined, with semicolons between them. The defaults pass
// verification and give "P;1.0;123;;" and the GUID, so an empty server GUID is allowed. A test
// changes only the parts it is about.
struct Product {
  std::wstring name = L"P", version = L"1.0", build = L"123", server_guid, client_guid = kGuid;
};

// The three ways a composed text fails verification.
struct BadProduct {
  // Names the case in a failure message, through SCOPED_TRACE.
  const char* what;
  Product product;
};
// Each entry starts from the valid defaults and spoils one part, so a refusal can only come from
// that part.
std::vector<BadProduct> BadProducts() {
  std::vector<BadProduct> bad(3);
  bad[0].what = "build with a letter";
  bad[0].product.build = L"12a";
  bad[1].what = "client GUID in braces";
  bad[1].product.client_guid = std::wstring(L"{") + kGuid + L"}";
  bad[2].what = "a sixth field";
  // The separator inside a part is not escaped when the text is joined, so this one value makes
  // the text six fields long.
  bad[2].product.client_guid = std::wstring(kGuid) + L";extra";
  return bad;
}

// Create records each handle and TearDown deletes it. A test that deletes a handle itself must
// also take it out of handles_, or it is deleted twice.
class UserAgentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the data folder still exists
    // while the handles are deleted.
    for (uint64_t h : handles_) EXPECT_EQ(vtDeleteHandle(h), VTDL_OK);
  }
  // Returns a configured handle that is not started, so that a test can still set the product
  // parts first. With composed at 1 the user agent is built from those parts, with 0 the
  // configured text is used. The checks are EXPECT because ASSERT needs a function that returns
  // void.
  uint64_t Create(uint32_t operation, int composed = 1) {
    uint64_t h = 0;
    EXPECT_EQ(vtCreateHandle(VTDL_FILE, operation, &h), VTDL_OK);
    handles_.push_back(h);
    EXPECT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_DATA_PATH, data_.Wide().c_str()), VTDL_OK);
    EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, composed), VTDL_OK);
    EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0), VTDL_OK);
    EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_THREAD_COUNT, 1), VTDL_OK);
    return h;
  }
  // All five parts are written on each call, so passing Product{} also undoes whatever a bad
  // product set before. A failed ASSERT leaves only this function; the calling test goes on.
  static void SetProduct(uint64_t h, const Product& p) {
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_NAME, p.name.c_str()), VTDL_OK);
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_VERSION, p.version.c_str()), VTDL_OK);
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER, p.build.c_str()), VTDL_OK);
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_SERVER_GUID, p.server_guid.c_str()), VTDL_OK);
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_CLIENT_GUID, p.client_guid.c_str()), VTDL_OK);
  }
  static std::wstring StoredUserAgent(uint64_t h) {
    // The size passed with this buffer counts wide characters, not bytes. The longest text
    // expected here, with both GUIDs, has 83.
    wchar_t text[256] = L"";
    EXPECT_EQ(vtGetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, text, 256), VTDL_OK);
    return text;
  }
  // The User-Agent of a request composed on a started no-socket handle.
  static std::string RequestUserAgent(uint64_t h) {
    uint8_t digest[VTDL_DIGEST_SIZE] = {9};
    // The engine name "eng" comes back as the last field of the sent user agent, which is why the
    // expected texts end in ";eng".
    vtFileKeysV1 keys{VTDL_FILE_KEYS_VERSION_1, 1, 2, 3, digest, nullptr, "eng"};
    const uint8_t input[2] = {1, 2};
    const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, h};
    vtHTTPRequestInfo* info = nullptr;
    EXPECT_EQ(vtComposeHTTPRequestInfo(&para, &keys, input, sizeof input, &info), VTDL_OK);
    // A failed composition gives a text that matches no expectation, so the test reports it
    // instead of reading through a null pointer.
    if (!info) return "(no request)";
    // Copied by its length and before the release, since the text belongs to the request info.
    std::string text(info->user_agent, info->user_agent_len);
    vtReleaseRequestInfo(&info);
    return text;
  }

  TempFolder data_{"vt-user-agent-"};
  std::vector<uint64_t> handles_;
};

TEST_F(UserAgentTest, ValidComposedTextIsStoredAndSent) {
  const uint64_t h = Create(VTDL_NO_SOCKET);
  SetProduct(h, Product{});
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  EXPECT_EQ(StoredUserAgent(h), std::wstring(L"P;1.0;123;;") + kGuid);
  // The stored text holds only the product's fields; the library's token and the engine name are
  // added for the request.
  EXPECT_EQ(RequestUserAgent(h), std::string("P;1.0;123;;") + kGuidNarrow + ";" + Token() + ";eng");

  // A reload composes the text again from the current parts.
  Product next;
  next.version = L"2.0";
  // Filling the server GUID too shows that the fourth field, empty until now, is taken up by the
  // reload.
  next.server_guid = kGuid;
  SetProduct(h, next);
  ASSERT_EQ(vtReloadService(h), VTDL_OK);
  EXPECT_EQ(StoredUserAgent(h), std::wstring(L"P;2.0;123;") + kGuid + L";" + kGuid);
}

TEST_F(UserAgentTest, InvalidComposedTextRefusesTheStart) {
  for (const BadProduct& bad : BadProducts()) {
    SCOPED_TRACE(bad.what);
    // A new handle for each bad product, because each round ends with the handle started.
    const uint64_t h = Create(VTDL_NO_SOCKET);
    SetProduct(h, bad.product);
    EXPECT_EQ(vtStartService(h), VTDL_INVALID_USER_AGENT);
    // Four semicolons are five empty fields: the default text, so a refused start stores nothing
    // of the composed one.
    EXPECT_EQ(StoredUserAgent(h), L";;;;");
    // Still not started; with the parts mended it starts.
    EXPECT_EQ(vtAsyncStopService(h), VTDL_NOT_INIT);
    SetProduct(h, Product{});
    EXPECT_EQ(vtStartService(h), VTDL_OK);
    EXPECT_EQ(vtDeleteHandle(h), VTDL_OK);
    // The handle was deleted just above, so TearDown must not see it again.
    handles_.pop_back();
  }
}

TEST_F(UserAgentTest, InvalidComposedTextRefusesTheReload) {
  for (uint32_t operation : {uint32_t{VTDL_NO_SOCKET}, uint32_t{VTDL_QUERY}}) {
    const uint64_t h = Create(operation);
    SetProduct(h, Product{});
    ASSERT_EQ(vtStartService(h), VTDL_OK);
    // Taken once, before the first bad product, so all three refused reloads are compared with the
    // text of the start.
    const std::wstring good = StoredUserAgent(h);
    for (const BadProduct& bad : BadProducts()) {
      SCOPED_TRACE(std::string(bad.what) + ", operation type " + std::to_string(operation));
      SetProduct(h, bad.product);
      EXPECT_EQ(vtReloadService(h), VTDL_INVALID_USER_AGENT);
      EXPECT_EQ(StoredUserAgent(h), good);  // the last good text stays in use
    }
    // RequestUserAgent composes on a no-socket handle, so the query handle is checked by its
    // stored text only.
    if (operation == VTDL_NO_SOCKET) {
      EXPECT_EQ(RequestUserAgent(h),
                std::string("P;1.0;123;;") + kGuidNarrow + ";" + Token() + ";eng");
    }
    SetProduct(h, Product{});
    EXPECT_EQ(vtReloadService(h), VTDL_OK);
  }
}

TEST_F(UserAgentTest, InvalidComposedTextRefusesTheProbe) {
  // This handle is never started: the probe itself composes and verifies the text.
  const uint64_t h = Create(VTDL_CHK_SVR_STATUS);
  // Nothing listens here: a probe that got as far as sending would fail otherwise.
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST, L"127.0.0.1:1"), VTDL_OK);
  for (const BadProduct& bad : BadProducts()) {
    SCOPED_TRACE(bad.what);
    SetProduct(h, bad.product);
    int32_t http = -1;
    double seconds = -1;
    EXPECT_EQ(vtChkServerStatus(h, 1000, &http, &seconds), VTDL_INVALID_USER_AGENT);
  }
  SetProduct(h, Product{});
  int32_t http = -1;
  double seconds = -1;
  // With valid parts the same call gets as far as connecting and fails there, which shows that the
  // refusals above came before any sending.
  EXPECT_EQ(vtChkServerStatus(h, 1000, &http, &seconds), VTDL_NETWORK_ERROR);
  // The composed text is stored although the probe failed to connect.
  EXPECT_EQ(StoredUserAgent(h), std::wstring(L"P;1.0;123;;") + kGuid);
}

TEST_F(UserAgentTest, WithoutVerificationAnyComposedTextIsUsed) {
  const uint64_t h = Create(VTDL_NO_SOCKET);
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_USER_AGENT_VERIFICATION, 0), VTDL_OK);
  Product odd;
  // An empty name, a letter in the build, and a client part with braces and an extra separator,
  // all at once.
  odd.name = L"";
  odd.build = L"12a";
  odd.client_guid = L"{guid};sixth";
  SetProduct(h, odd);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  // The empty name leaves a leading semicolon and the empty server GUID a double one; nothing is
  // dropped or replaced.
  EXPECT_EQ(StoredUserAgent(h), L";1.0;12a;;{guid};sixth");
  EXPECT_EQ(RequestUserAgent(h), ";1.0;12a;;{guid};sixth;" + Token() + ";eng");
}

TEST_F(UserAgentTest, ConfiguredTextIsUsedUnverified) {
  // The default ";;;;", with product parts that would not pass.
  const uint64_t h = Create(VTDL_NO_SOCKET, /*composed=*/0);
  Product bad = BadProducts()[0].product;
  SetProduct(h, bad);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  EXPECT_EQ(StoredUserAgent(h), L";;;;");
  // Five semicolons: the four of the default text and the one that separates it from the token.
  EXPECT_EQ(RequestUserAgent(h), ";;;;;" + Token() + ";eng");
  // A configured text may be changed while running, and is not verified either.
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"free text"), VTDL_OK);
  EXPECT_EQ(vtReloadService(h), VTDL_OK);
  EXPECT_EQ(RequestUserAgent(h), "free text;" + Token() + ";eng");
}

// A ProductUserAgent from the INI file is constant: a valid composed text
// cannot replace it, and the configured text is sent. The INI is found in the
// current folder of a fresh process (the vantor tool).
TEST_F(UserAgentTest, ConstantTextFromTheIniIsKept) {
  TempFolder dir("vt-user-agent-ini-");
  // Composition is switched on here, and the parts given by --set below would pass verification,
  // so only the constant text in the INI can keep "P;1.0;123;;" out of the request.
  ASSERT_TRUE(WriteTextFile(dir.File("vantorlib.ini"),
                            "[VTDL_FILE]\n"
                            "ProductUserAgent=FromIni;9;9;;x\n"
                            "EnableUserAgentEx=1\n"));
  const std::string output = dir.File("vantor.out");
  // Run in that folder, where the tool's search finds the INI.
  corvane::vantor::support::ScopedCurrentPath here(dir.path());
  const int exit_code = RunBuiltProgram({std::string(VANTOR_BINARY_DIR) + "/tools/vantor",
                                         "compose",
                                         "--engine",
                                         "file",
                                         "--key-version",
                                         "0x1001",
                                         "--engine-name",
                                         "eng",
                                         "--data",
                                         "x",
                                         "--digest1",
                                         "0900000000000000000000000000000000000000",
                                         "--set",
                                         "ProductName=P",
                                         "--set",
                                         "ProductVersion=1.0",
                                         "--set",
                                         "ProductBuildNumber=123",
                                         "--set",
                                         std::string("ClientGuid=") + kGuidNarrow,
                                         "--set",
                                         "DataPath=" + dir.path().string()},
                                        output, std::chrono::seconds(30));
  const std::string printed = corvane::vantor::support::ReadPrintedText(output);
  EXPECT_EQ(exit_code, 0) << printed;
  EXPECT_NE(printed.find("user agent: FromIni;9;9;;x;" + Token() + ";eng\n"), std::string::npos)
      << printed;
}

}  // namespace
