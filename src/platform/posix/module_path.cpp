/*
 * Finds the file name of the module that contains an address, or of the running program when the
 * address is null. The dynamic linker answers for shared libraries and /proc/self/exe for the
 * program itself. Errors travel as errno numbers, 0 for success, and the caller's path is written
 * only on success.
 */
#include "platform/module_path.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace corvane::vantor {
namespace {

int ExecutableFileName(std::string* out) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return errno;
    // readlink cuts a long target silently, so a full buffer may hold only part of it: 4096 bytes
    // in a 4096-byte buffer means another try with 8192.
    if (static_cast<size_t>(n) < buf.size()) {
      out->assign(buf.data(), static_cast<size_t>(n));
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

int ModuleFileNameNumber(const void* address_in_module, std::string* out) {
  if (address_in_module == nullptr) return ExecutableFileName(out);
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address_in_module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return ENOENT;
  }
  // The main program's link map has an empty name; dli_fname then holds
  // whatever argv[0] was, so ask the kernel instead.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0' ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return ExecutableFileName(out);
  }
  std::string name = info.dli_fname;
  // A library loaded by a relative path is joined to the current directory: "./a.so" under "/opt"
  // becomes "/opt/./a.so".
  if (name.front() != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return errno;
    name = std::string(cwd.data()) + "/" + name;
  }
  *out = std::move(name);
  return 0;
}

}  // namespace

std::error_code ModuleFileName(const void* address_in_module, std::filesystem::path* out) {
  std::string name;
  const int error = ModuleFileNameNumber(address_in_module, &name);
  if (error == 0) *out = std::filesystem::path(std::move(name));
  return {error, std::system_category()};
}

}  // namespace corvane::vantor
