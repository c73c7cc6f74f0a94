// The product user agent: the field rule of a composed text, and what
// VerifyProductUserAgent stores in the configuration.
#include "service/product_user_agent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/library_version.h"
#include "config/vt_configure.h"
#include "logging/log.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// Holds upper and lower case hex digits on purpose, so the valid rows below also prove that either
// case is accepted.
constexpr const wchar_t* kGuid = L"0123abcd-4567-89ef-ABCD-0123456789ab";

struct UserAgentCase {
  const char* what;
  std::wstring text;
  bool valid;
};

// The fields are name, version, build, server GUID and client GUID, split by semicolons. The build
// must be digits, and only the server GUID may be empty. Most refused rows spoil a single field of
// a valid text, so a failing row points at one part of the rule. The text ";;;;" has the right
// number of fields and fails only on their content.
TEST(ComposedUserAgentRuleTest, Table) {
  const std::wstring g = kGuid;
  const UserAgentCase cases[] = {
      {"five fields, empty server GUID", L"P;1.0;123;;" + g, true},
      {"five fields, both GUIDs", L"P;1.0;123;" + g + L";" + g, true},
      {"names with spaces and dots", L"My Product;1.0.2 beta;0;;" + g, true},
      {"build with a letter", L"P;1.0;12a;;" + g, false},
      {"build empty", L"P;1.0;;;" + g, false},
      {"build negative", L"P;1.0;-1;;" + g, false},
      {"client GUID in braces", L"P;1.0;123;;{" + g + L"}", false},
      {"client GUID empty", L"P;1.0;123;" + g + L";", false},
      {"client GUID one digit short", L"P;1.0;123;;" + g.substr(1), false},
      {"client GUID without dashes", L"P;1.0;123;;0123abcd456789efABCD0123456789ab", false},
      {"client GUID with a non-hex letter", L"P;1.0;123;;0123abcg-4567-89ef-ABCD-0123456789ab",
       false},
      {"server GUID not a GUID", L"P;1.0;123;server;" + g, false},
      {"sixth field", L"P;1.0;123;;" + g + L";x", false},
      {"trailing separator (empty sixth field)", L"P;1.0;123;;" + g + L";", false},
      {"four fields", L"P;1.0;123;" + g, false},
      {"name empty", L";1.0;123;;" + g, false},
      {"version empty", L"P;;123;;" + g, false},
      {"the unconfigured default", L";;;;", false},
      {"empty text", L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidComposedUserAgent(c.text), c.valid) << c.what;
  }
}

// One extra character on either side of the GUID must be refused, which a mere search for a GUID
// within the field would let through. The last case does the same to the build number with a
// trailing space.
TEST(ComposedUserAgentRuleTest, GuidMustMatchAsAWholeField) {
  const std::wstring g = kGuid;
  EXPECT_FALSE(IsValidComposedUserAgent(L"P;1.0;123;;x" + g));
  EXPECT_FALSE(IsValidComposedUserAgent(L"P;1.0;123;;" + g + L"0"));
  EXPECT_FALSE(IsValidComposedUserAgent(L"P;1.0;123 ;;" + g));
}

TEST(LibraryVersionTokenTest, NameAndVersionWithoutSpace) {
  EXPECT_EQ(LibraryVersionToken(), std::string("vantorlib") + kLibraryVersionText);
  EXPECT_EQ(LibraryVersionToken().find(' '), std::string::npos);
}

class VerifyUserAgentTest : public ::testing::Test {
 protected:
  // Leaves the server GUID unset, which is why the composed texts below have two semicolons before
  // the client GUID. SetString takes a bad build or client value without complaint; only the check
  // of the composed text can refuse it.
  void SetProduct(const std::wstring& build, const std::wstring& client) {
    ASSERT_EQ(config_->SetString(VTDL_CONFIG_KEY_PRODUCT_NAME, L"P"), VTDL_OK);
    ASSERT_EQ(config_->SetString(VTDL_CONFIG_KEY_PRODUCT_VERSION, L"1.0"), VTDL_OK);
    ASSERT_EQ(config_->SetString(VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER, build), VTDL_OK);
    ASSERT_EQ(config_->SetString(VTDL_CONFIG_KEY_CLIENT_GUID, client), VTDL_OK);
  }
  std::wstring UserAgent() const {
    std::wstring value;
    config_->GetString(VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, &value);
    return value;
  }
  // The test framework builds a new fixture for each test, so settings from one test do not reach
  // the next.
  std::shared_ptr<VtConfigure> config_ = std::make_shared<VtConfigure>(GlobalNamedLog());
};

TEST_F(VerifyUserAgentTest, ComposedValidTextIsStored) {
  ASSERT_EQ(config_->SetInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, 1), VTDL_OK);
  SetProduct(L"123", kGuid);
  // Composing on its own stores nothing; it fixes the text that the verifying call must then
  // accept and store.
  EXPECT_EQ(ComposeProductUserAgent(*config_, *GlobalNamedLog()),
            std::wstring(L"P;1.0;123;;") + kGuid);
  EXPECT_EQ(VerifyProductUserAgent(*config_, *GlobalNamedLog()), VTDL_OK);
  EXPECT_EQ(UserAgent(), std::wstring(L"P;1.0;123;;") + kGuid);
}

TEST_F(VerifyUserAgentTest, ComposedInvalidTextIsRefusedAndNotStored) {
  ASSERT_EQ(config_->SetInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, 1), VTDL_OK);
  // A marker that shows a refused text leaves the earlier value in place instead of clearing it.
  ASSERT_EQ(config_->SetString(VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"before"), VTDL_OK);
  SetProduct(L"12a", kGuid);
  EXPECT_EQ(VerifyProductUserAgent(*config_, *GlobalNamedLog()), VTDL_INVALID_USER_AGENT);
  EXPECT_EQ(UserAgent(), L"before");
}

TEST_F(VerifyUserAgentTest, WithoutVerificationAnyComposedTextIsStored) {
  ASSERT_EQ(config_->SetInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, 1), VTDL_OK);
  ASSERT_EQ(config_->SetInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_VERIFICATION, 0), VTDL_OK);
  // The semicolon inside the client value is not escaped and opens a sixth field. With the bad
  // build and the bad GUID the text breaks the rule three times, yet it is stored as it stands.
  SetProduct(L"12a", L"{not a guid};sixth");
  EXPECT_EQ(VerifyProductUserAgent(*config_, *GlobalNamedLog()), VTDL_OK);
  EXPECT_EQ(UserAgent(), L"P;1.0;12a;;{not a guid};sixth");
}

TEST_F(VerifyUserAgentTest, ConfiguredTextIsNeverVerified) {
  // The user agent switch is not set in this test, so nothing is composed and the product fields
  // are ignored. The default ";;;;" passes here although the rule for composed texts refuses it.
  EXPECT_EQ(VerifyProductUserAgent(*config_, *GlobalNamedLog()), VTDL_OK);
  EXPECT_EQ(UserAgent(), L";;;;");
  SetProduct(L"12a", L"x");
  ASSERT_EQ(config_->SetString(VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"anything at all"), VTDL_OK);
  EXPECT_EQ(VerifyProductUserAgent(*config_, *GlobalNamedLog()), VTDL_OK);
  EXPECT_EQ(UserAgent(), L"anything at all");
}

TEST_F(VerifyUserAgentTest, ConstUserAgentFromTheIniKeepsItsText) {
  support::TempFolder dir("vt-ua-ini-");
  const std::string ini = dir.File("vantorlib.ini");
  // Only three fields, so this text would fail the rule if it were checked.
  ASSERT_TRUE(support::WriteTextFile(ini, "[VTDL_FILE]\nProductUserAgent=Configured;1;2\n"));
  ASSERT_EQ(config_->LoadFromIniFile(std::wstring(ini.begin(), ini.end()), L"VTDL_FILE", true),
            VTDL_OK);
  ASSERT_EQ(config_->SetInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, 1), VTDL_OK);
  SetProduct(L"123", kGuid);
  // The composed text is valid, but the constant key refuses it silently.
  EXPECT_EQ(VerifyProductUserAgent(*config_, *GlobalNamedLog()), VTDL_OK);
  // VTDL_OK therefore does not prove that the composed text was stored; a caller that needs to
  // know must read the key back.
  EXPECT_EQ(UserAgent(), L"Configured;1;2");
}

}  // namespace
}  // namespace corvane::vantor
