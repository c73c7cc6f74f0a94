// Clearing the read-only attribute of a file before it is rewritten. A file
// counts as read-only when its owner lacks write permission. The mode is read
// and changed only through a descriptor opened without following a symbolic
// link, and only on a regular file of this process's user with no other
// name: a link (symbolic or hard), a special file or another user's file is
// left as it is (a WARN, KRD_SYSTEM_ERROR). Both routines can run before the
// log exists: without `logging` they report to the debug output instead of
// the "RRON" log.
#pragma once

#include <memory>
#include <string>

#include "common/krd_status.h"

namespace corvane::vantor {
class CCNamedLog;
}  // namespace corvane::vantor

namespace corvane::krd {

// Returns KRD_OK for a missing path or a file that is (or was made) writable;
// KRD_SYSTEM_ERROR when the path cannot be examined or made writable. With
// `open_test`, the file must also open for reading and writing as a regular
// file (never through a link, never waiting on a FIFO), else KRD_OPEN_FAIL
// (this result replaces the one of the attribute step).
corvane::vantor::KRDStatus _RecoverReadOnlyToNormal(const std::wstring& path, bool open_test,
                                                    bool logging);
// The same, reporting to an "RRON" log on the file of `log` (null: to the
// debug output).
corvane::vantor::KRDStatus _RecoverReadOnlyToNormal(const std::wstring& path, bool open_test,
                                                    const corvane::vantor::CCNamedLog* log);

}  // namespace corvane::krd

namespace corvane::vantor {

// The same attribute recovery without a status and without the open test.
void RecoverReadOnlyToNormal(const std::wstring& path, bool logging);

}  // namespace corvane::vantor
