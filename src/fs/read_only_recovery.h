// Clearing the read-only attribute of a file before it is rewritten. A file
// counts as read-only when its owner lacks write permission. Both routines can
// run before the log exists: without `logging` they report to the debug
// output instead of the "RRON" log.
#pragma once

#include <string>

#include "common/krd_status.h"

namespace corvane::krd {

// Returns KRD_OK for a missing path or a file that is (or was made) writable;
// KRD_SYSTEM_ERROR when the path cannot be examined or made writable. With
// `open_test`, the file must also open for reading and writing, else
// KRD_OPEN_FAIL (this result replaces the one of the attribute step).
corvane::vantor::KRDStatus _RecoverReadOnlyToNormal(const std::wstring& path, bool open_test,
                                                    bool logging);

}  // namespace corvane::krd

namespace corvane::vantor {

// The same attribute recovery without a status and without the open test.
void RecoverReadOnlyToNormal(const std::wstring& path, bool logging);

}  // namespace corvane::vantor
