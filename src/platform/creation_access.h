// Who may read a file or folder the library creates, said as an intention;
// each platform turns it into its own terms when the object is created (mode
// bits whatever the umask on POSIX, an explicit security descriptor on
// Windows). Nobody but the owner may ever write what the library creates.
#pragma once

namespace corvane::vantor {

enum class CreationAccess {
  // The owner alone: POSIX 0600 for a file, 0700 for a folder; on Windows a
  // protected DACL that grants the creating user full access and nobody else
  // anything.
  kPrivate,
  // The owner writes, everyone may read (monitors, other users' tools): POSIX
  // 0644 for a file, 0755 for a folder; on Windows the owner's full access
  // plus read (and, for a folder, traverse) for Everyone.
  kReadableByOthers,
};

}  // namespace corvane::vantor
