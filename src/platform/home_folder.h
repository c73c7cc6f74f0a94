// The current user's home folder.
#pragma once

#include <string>

namespace corvane::vantor {

// The home folder of the process's effective user from the user database,
// else the value of HOME; empty when neither gives one.
std::string HomeFolder();

}  // namespace corvane::vantor
