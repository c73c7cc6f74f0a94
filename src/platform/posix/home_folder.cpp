#include "platform/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace corvane::vantor {

std::string HomeFolder() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc == 0 && found && found->pw_dir && *found->pw_dir) return found->pw_dir;
    break;
  }
  const char* env = std::getenv("HOME");
  if (env && *env) return env;
  return {};
}

}  // namespace corvane::vantor
