// The current user's home folder.
#pragma once

#include <string>

namespace corvane::vantor {

// The home folder of the process's user, as UTF-8 text: on POSIX from the
// user database for the effective user, else the value of HOME; on Windows
// the profile folder of the process token's user, else the value of
// USERPROFILE. Empty when neither gives one.
std::string HomeFolder();

}  // namespace corvane::vantor
