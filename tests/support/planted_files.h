// What a local user could leave where the library looks for a file by name,
// planted under a test's TempFolder (and removed with it): the cases every
// trusted read of a configuration file is tried against, and a file handed
// to another user.
//
// The cases of modes, owners, FIFOs, devices and symbolic links are POSIX
// ones; on Windows PlantCases() holds the cases both platforms share (a
// plain file, a folder, a file over 1 MiB). Windows' own (another owner's
// SID, a DACL that lets others write, a reparse point) belong with the
// Windows trust checks of the platform layer.
#pragma once

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::vantor::support {

// Hands `path` itself (a link is not followed) to the user "nobody". True
// when it worked.
// Never on Windows (no uid to give): false there.
inline bool GiveToNobody(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  const passwd* nobody = ::getpwnam("nobody");
  return ::lchown(path.c_str(), nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534) ==
         0;
#endif
}

enum class Plant {
  kRootFile0644,    // a regular file of root's, as an administrator leaves it
  kFifo,            // would block a plain open(2) until a writer comes
  kLinkToDevZero,   // endless bytes
  kLinkToGoodFile,  // a link is never followed, whatever it points to
  kFolder,          // opens, but is no file
  kForeignOwner,    // chown nobody
  kGroupWritable,   // 0664
  kOthersWritable,  // 0646
  kTooLarge,        // one byte over 1 MiB
};

struct PlantCase {
  const char* name;
  Plant plant;
  const char* why;  // the reason logged for a refused file; nullptr when it is used
};

inline const std::vector<PlantCase>& PlantCases() {
#ifdef _WIN32
  static const std::vector<PlantCase> cases = {
      {"plain file", Plant::kRootFile0644, nullptr},
      {"folder", Plant::kFolder, "is not a regular file"},
      {"over 1 MiB", Plant::kTooLarge, "is larger than 1 MiB"},
  };
  return cases;
#else
  static const std::vector<PlantCase> cases = {
      {"root-owned 0644 file", Plant::kRootFile0644, nullptr},
      {"FIFO", Plant::kFifo, "is not a regular file"},
      {"symlink to /dev/zero", Plant::kLinkToDevZero, "is a symbolic link"},
      {"symlink to a good file", Plant::kLinkToGoodFile, "is a symbolic link"},
      {"folder", Plant::kFolder, "is not a regular file"},
      {"owned by nobody", Plant::kForeignOwner, "is owned by another user"},
      {"group-writable", Plant::kGroupWritable, "is writable by group or others"},
      {"writable by others", Plant::kOthersWritable, "is writable by group or others"},
      {"over 1 MiB", Plant::kTooLarge, "is larger than 1 MiB"},
  };
  return cases;
#endif
}

// Sets `path`'s permission bits (no link followed on Linux; on Windows only
// the read-only attribute follows the owner's write bit).
inline void SetMode(const std::filesystem::path& path, unsigned mode) {
#ifdef _WIN32
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms(mode), ec);
#else
  ::chmod(path.c_str(), mode);
#endif
}

// Puts another file at `at`, as a local user who can write the folder does
// once the library has checked what was there: a symbolic link to `target`
// on POSIX; on Windows a copy of it (the test programs there make no links:
// libstdc++ makes none on Windows, nor may an unprivileged user). True when
// it is a link.
inline bool PlantLinkOrCopy(const std::filesystem::path& target, const std::filesystem::path& at) {
#ifdef _WIN32
  std::filesystem::copy_file(target, at);
  return false;
#else
  std::filesystem::create_symlink(target, at);
  return true;
#endif
}

// Plants `what` at `path` (the folder must exist); a planted regular file
// holds `content`.
inline void PlantAt(const std::filesystem::path& path, Plant what, std::string_view content) {
  namespace fs = std::filesystem;
  const auto write = [&](const fs::path& p) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(content.data(), content.size());
    SetMode(p, 0644);
  };
  switch (what) {
    case Plant::kRootFile0644:
      write(path);
      break;
    case Plant::kFifo:
#ifndef _WIN32
      ::mkfifo(path.c_str(), 0644);
#endif
      break;
    case Plant::kLinkToDevZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Plant::kLinkToGoodFile: {
      const fs::path target = path.parent_path() / (path.filename().string() + ".target");
      write(target);
      fs::create_symlink(target, path);
      break;
    }
    case Plant::kFolder:
      fs::create_directory(path);
      break;
    case Plant::kForeignOwner: {
      write(path);
      GiveToNobody(path);
      break;
    }
    case Plant::kGroupWritable:
      write(path);
      SetMode(path, 0664);
      break;
    case Plant::kOthersWritable:
      write(path);
      SetMode(path, 0646);
      break;
    case Plant::kTooLarge:
      write(path);
      fs::resize_file(path, (1u << 20) + 1);
      break;
  }
}

}  // namespace corvane::vantor::support
