// The trust decisions on Windows security descriptors, fed descriptors built
// from SDDL text: the decisions do not depend on a file system that enforces
// them (Wine does not).
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include "platform/code_page.h"
#include "platform/win32/file_trust.h"
#include "platform/win32/win_file.h"
#endif

namespace {

#ifdef _WIN32

using corvane::vantor::win32::JudgeDescriptor;
using corvane::vantor::win32::Trust;
using corvane::vantor::win32::TrustRule;

// The current user's SID as text, for "%U" in the SDDL of the cases.
std::wstring UserSid() {
  const corvane::vantor::win32::TokenIdentity identity;
  LPWSTR text = nullptr;
  if (!identity.user() || !ConvertSidToStringSidW(identity.user(), &text)) return {};
  std::wstring out = text;
  LocalFree(text);
  return out;
}

struct Judged {
  Trust trust;
  std::string owner;
  std::string writers;
};

Judged Judge(std::wstring sddl, TrustRule rule) {
  const std::wstring user = UserSid();
  for (size_t at; (at = sddl.find(L"%U")) != std::wstring::npos;) sddl.replace(at, 2, user);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr))
      << corvane::vantor::WideToUtf8(sddl);
  const corvane::vantor::win32::TrustVerdict verdict =
      JudgeDescriptor(descriptor, corvane::vantor::win32::TokenIdentity().user(), rule);
  LocalFree(descriptor);
  return {verdict.trust, verdict.owner, verdict.writers};
}

struct Case {
  const wchar_t* sddl;
  Trust trust;
  const char* writers;
};

template <size_t N>
void ExpectVerdicts(const Case (&cases)[N], TrustRule rule) {
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::vantor::WideToUtf8(c.sddl));
    const Judged judged = Judge(c.sddl, rule);
    EXPECT_EQ(judged.trust, c.trust);
    EXPECT_EQ(judged.writers, c.writers);
  }
}

#endif

// A settings file is trusted when its owner is the user, SYSTEM or the
// Administrators group and none of Users, Authenticated Users and Everyone
// may write it; reading, or writing by trusted principals, is fine.
TEST(FileTrustTest, SettingsFilesNeedATrustedOwnerAndNoWriteForEveryone) {
#ifndef _WIN32
  GTEST_SKIP() << "security descriptors are Windows' own; POSIX checks uid and mode bits";
#else
  ASSERT_FALSE(UserSid().empty());
  const Case cases[] = {
      {L"O:%UD:P(A;;FA;;;%U)", Trust::kTrusted, ""},
      {L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", Trust::kTrusted, ""},
      {L"O:BAD:(A;;FA;;;BA)(A;;FR;;;WD)(A;;FR;;;AU)", Trust::kTrusted, ""},
      // Another named user may write: not one of the three groups.
      {L"O:%UD:(A;;FA;;;%U)(A;;FW;;;S-1-5-21-1-2-3-1001)", Trust::kTrusted, ""},
      {L"O:%UD:(A;;FA;;;%U)(A;;FW;;;WD)", Trust::kWritableByOthers, "Everyone"},
      {L"O:%UD:(A;;0x2;;;AU)", Trust::kWritableByOthers, "Authenticated Users"},  // write data
      {L"O:%UD:(A;;0x4;;;BU)", Trust::kWritableByOthers, "Users"},                // append data
      {L"O:%UD:(A;;WD;;;BU)(A;;GA;;;WD)", Trust::kWritableByOthers, "Users, Everyone"},
      // A grant meant only for what a folder holds does not apply to it.
      {L"O:%UD:(A;IO;FA;;;WD)", Trust::kTrusted, ""},
      // No DACL at all: everyone may do everything.
      {L"O:%U", Trust::kWritableByOthers, "Everyone"},
  };
  ExpectVerdicts(cases, TrustRule::kSettings);
#endif
}

// A DACL that is present but null grants everything to everyone too (built
// by hand: not every SDDL parser makes one of "D:NO_ACCESS_CONTROL").
TEST(FileTrustTest, ANullDaclLetsEveryoneWrite) {
#ifndef _WIN32
  GTEST_SKIP() << "security descriptors are Windows' own; POSIX checks uid and mode bits";
#else
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  const corvane::vantor::win32::TokenIdentity identity;
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, identity.user(), FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  for (const TrustRule rule : {TrustRule::kSettings, TrustRule::kPrivate}) {
    const auto verdict = JudgeDescriptor(&descriptor, identity.user(), rule);
    EXPECT_EQ(verdict.trust, Trust::kWritableByOthers);
    EXPECT_EQ(verdict.writers, "Everyone");
  }
#endif
}

TEST(FileTrustTest, AnOwnerOtherThanTheUserOrTheAdministratorsIsForeign) {
#ifndef _WIN32
  GTEST_SKIP() << "security descriptors are Windows' own; POSIX checks uid and mode bits";
#else
  for (const TrustRule rule : {TrustRule::kSettings, TrustRule::kPrivate}) {
    const Judged other = Judge(L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;%U)", rule);
    EXPECT_EQ(other.trust, Trust::kForeignOwner);
    EXPECT_EQ(other.owner, "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(Judge(L"O:BUD:P(A;;FA;;;%U)", rule).trust, Trust::kForeignOwner);
    EXPECT_EQ(Judge(L"O:WDD:P(A;;FA;;;%U)", rule).trust, Trust::kForeignOwner);
    EXPECT_EQ(Judge(L"O:SYD:P(A;;FA;;;%U)", rule).trust, Trust::kTrusted);
  }
#endif
}

// A file the library keeps for itself: write for nobody but the user, SYSTEM,
// the Administrators and OWNER RIGHTS; any other writer, even one named user,
// makes it untrusted.
TEST(FileTrustTest, PrivateFilesLetNobodyElseWrite) {
#ifndef _WIN32
  GTEST_SKIP() << "security descriptors are Windows' own; POSIX checks uid and mode bits";
#else
  const Case cases[] = {
      {L"O:%UD:P(A;;FA;;;%U)", Trust::kTrusted, ""},
      {L"O:%UD:P(A;;FA;;;%U)(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)", Trust::kTrusted, ""},
      {L"O:%UD:P(A;;FA;;;%U)(A;;FR;;;WD)", Trust::kTrusted, ""},
      {L"O:%UD:P(A;;FA;;;%U)(A;;FW;;;S-1-5-21-1-2-3-1001)", Trust::kWritableByOthers,
       "S-1-5-21-1-2-3-1001"},
      {L"O:%UD:P(A;;FA;;;%U)(A;;WO;;;BU)", Trust::kWritableByOthers, "Users"},
      // Denials are not weighed against grants: a grant alone decides.
      {L"O:%UD:P(D;;FA;;;WD)(A;;FA;;;WD)", Trust::kWritableByOthers, "Everyone"},
  };
  ExpectVerdicts(cases, TrustRule::kPrivate);
#endif
}

}  // namespace
