/*
 * Judges from a file's owner and DACL whether others could have changed its contents.
 * JudgeOpenFile fetches the descriptor from a handle and passes it with the process user's SID to
 * JudgeDescriptor, which looks at the owner first and then at the access entries. An owner that
 * fails ends the judgement, so a verdict names either an owner or writers, not both.
 */
#include "platform/win32/file_trust.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/code_page.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor::win32 {
namespace {

// A single one of these bits is enough to count. WRITE_DAC and WRITE_OWNER are included because
// their holder can go on to grant itself write access.
constexpr ACCESS_MASK kChangingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type) != FALSE;
}

// The text is allocated by the system, so it is copied before being released with LocalFree.
std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "unknown SID";
  std::string out = WideToUtf8(text);
  ::LocalFree(text);
  return out;
}

bool IsAdministration(PSID sid) {
  return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Without a user SID only SYSTEM and the Administrators group are accepted.
bool IsTrustedOwner(PSID owner, PSID user) {
  return (user != nullptr && ::EqualSid(owner, user)) || IsAdministration(owner);
}

// The name a writer is reported by, or empty when the rule lets it write.
std::string ForbiddenWriter(PSID sid, PSID user, TrustRule rule) {
  // This rule is a list of what is refused: a grant to any other SID, such as one particular user,
  // passes.
  if (rule == TrustRule::kSettings) {
    if (IsWellKnown(sid, WinWorldSid)) return "Everyone";
    if (IsWellKnown(sid, WinAuthenticatedUserSid)) return "Authenticated Users";
    if (IsWellKnown(sid, WinBuiltinUsersSid)) return "Users";
    return {};
  }
  // The private rule works the other way round: whoever is not accepted here is a writer, reported
  // by SID text if it is none of the three groups below.
  if ((user != nullptr && ::EqualSid(sid, user)) || IsAdministration(sid) ||
      IsWellKnown(sid, WinCreatorOwnerRightsSid)) {
    return {};
  }
  if (IsWellKnown(sid, WinWorldSid)) return "Everyone";
  if (IsWellKnown(sid, WinAuthenticatedUserSid)) return "Authenticated Users";
  if (IsWellKnown(sid, WinBuiltinUsersSid)) return "Users";
  return SidText(sid);
}

void AddWriter(std::string* writers, const std::string& name) {
  if (writers->find(name) != std::string::npos) return;
  if (!writers->empty()) *writers += ", ";
  *writers += name;
}

}  // namespace

TrustVerdict JudgeDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID user, TrustRule rule) {
  TrustVerdict verdict;
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  if (!descriptor || !::GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) ||
      owner == nullptr) {
    verdict.trust = Trust::kForeignOwner;
    verdict.owner = "no owner";
    return verdict;
  }
  if (!IsTrustedOwner(owner, user)) {
    verdict.trust = Trust::kForeignOwner;
    verdict.owner = SidText(owner);
    return verdict;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // A null DACL differs from an empty one: with an AceCount of 0 nobody is granted anything, the
  // loop finds no writer and the verdict stays kTrusted.
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    verdict.trust = Trust::kWritableByOthers;
    verdict.writers = "Everyone";
    return verdict;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    // The allowing ACEs whose SID follows the mask (the callback form has
    // the same layout).
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    // The cast fits only the two types let through above; an object ACE can hold flags and GUIDs
    // before its SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChangingRights) == 0) continue;
    // SidStart is the first part of the SID stored inside the ACE, so its address serves as the
    // SID pointer.
    const std::string writer =
        ForbiddenWriter(reinterpret_cast<PSID>(&allowed->SidStart), user, rule);
    if (!writer.empty()) AddWriter(&verdict.writers, writer);
  }
  if (!verdict.writers.empty()) verdict.trust = Trust::kWritableByOthers;
  return verdict;
}

TrustVerdict JudgeOpenFile(HANDLE file, TrustRule rule) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the whole descriptor is requested, since JudgeDescriptor finds the owner and DACL in it.
  // It must stay allocated until the judgement is done; the verdict keeps its own strings.
  const DWORD rc = ::GetSecurityInfo(file, SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    TrustVerdict verdict;
    verdict.trust = Trust::kForeignOwner;
    verdict.owner = "unreadable";
    return verdict;
  }
  const TokenIdentity identity;
  const TrustVerdict verdict = JudgeDescriptor(descriptor, identity.user(), rule);
  ::LocalFree(descriptor);
  return verdict;
}

}  // namespace corvane::vantor::win32
