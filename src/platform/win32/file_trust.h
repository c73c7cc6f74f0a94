// Whether a file's security descriptor lets the library trust what it holds.
// Pure decisions on a descriptor, so that tests can feed ones they build (from
// SDDL text): Wine does not enforce access control lists, but the decisions
// do not depend on it. Internal to src/platform/win32/.
#pragma once

#include <windows.h>

#include <string>

namespace corvane::vantor::win32 {

enum class TrustRule {
  // A file the library wrote for itself (the cache file): owned by the user
  // or an administrator (SYSTEM, the Administrators group), and nobody but
  // those (and OWNER RIGHTS) granted write.
  kPrivate,
  // A settings file found by search (INI file, CA bundle): owned by the user,
  // SYSTEM or the Administrators group, and write granted to none of Users,
  // Authenticated Users and Everyone.
  kSettings,
};

enum class Trust { kTrusted, kForeignOwner, kWritableByOthers };

struct TrustVerdict {
  Trust trust = Trust::kTrusted;
  std::string owner;    // kForeignOwner: the owner's SID ("S-1-5-21-..."), or "no owner"
  std::string writers;  // kWritableByOthers: who may write ("Everyone, Users")
};

// Judges `descriptor` (owner and DACL present) for a process whose user is
// `user`. Only grants count: an allowing ACE that applies to the file itself
// (not inherit-only) with any right that changes its contents or its access
// (write or append data, WRITE_DAC, WRITE_OWNER, GENERIC_WRITE, GENERIC_ALL).
// Denying ACEs are not taken into account, so a file is never trusted for a
// denial that a later grant would not meet. A missing (null) DACL grants
// everything to Everyone.
TrustVerdict JudgeDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID user, TrustRule rule);

// Reads the owner and DACL of the open `file` (opened with READ_CONTROL) and
// judges them for the process's user. A descriptor that cannot be read is
// not trusted (kForeignOwner, owner "unreadable").
TrustVerdict JudgeOpenFile(HANDLE file, TrustRule rule);

}  // namespace corvane::vantor::win32
