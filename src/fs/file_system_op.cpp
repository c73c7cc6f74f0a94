#include "fs/file_system_op.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

#include "fs/native_path.h"
#include "platform/file_ops.h"
#include "platform/module_path.h"

namespace FileSystem {
namespace {

namespace fs = std::filesystem;
using corvane::vantor::CreationAccess;
using corvane::vantor::WideToAnsi;
using corvane::vantor::WideToUtf8;

constexpr uint64_t kAllOnes = ~uint64_t{0};
// Permission bits that let group or others read.
constexpr int32_t kReadableByOthersBits = 0044;

// The intention behind a permission mode: 0 (the default) and modes that let
// only the owner read are private; a mode that lets others read makes the
// file readable by others. Nobody but the owner ever writes.
CreationAccess AccessForMode(int32_t mode) {
  return (mode & kReadableByOthersBits) != 0 ? CreationAccess::kReadableByOthers
                                             : CreationAccess::kPrivate;
}

// A success is stored as well, as code 0 with empty text. The record therefore describes the
// latest step, not the first failure.
void Report(FileOpError* error, const std::error_code& ec) {
  if (error) error->Set(ec);
}

void Report(FileOpError* error, int32_t code, std::string message) {
  if (error) error->Set(code, std::move(message));
}

// An error of the platform's own file calls, numbered like std::filesystem's
// (errno values on both platforms).
void ReportAsErrno(FileOpError* error, const std::error_code& ec) {
  if (error) error->Set(corvane::vantor::RuntimeErrno(ec), ec ? ec.message() : std::string());
}

// Runs `body`, turning any exception into the error record and `fallback`.
template <typename R, typename F>
R Guarded(FileOpError* error, R fallback, F&& body) {
  try {
    return body();
  } catch (const fs::filesystem_error& e) {
    Report(error, e.code().value(), e.what());
  } catch (const std::bad_alloc& e) {
    Report(error, static_cast<int32_t>(std::errc::not_enough_memory), e.what());
  } catch (const std::exception& e) {
    Report(error, -1, e.what());
  }
  return fallback;
}

void AssignIfSet(int32_t* out, int32_t value) {
  if (out) *out = value;
}

}  // namespace

FileSystemOp::~FileSystemOp() = default;

// fs::status follows symbolic links, so a link whose target is gone counts as missing. The type
// none means the status could not be read and gives false too; the error record tells the cases
// apart.
bool FileSystemOp::FileExists(const std::wstring& path, FileOpError* error) {
  return Guarded(error, false, [&] {
    std::error_code ec;
    const fs::file_status st = fs::status(NativePath(path), ec);
    Report(error, ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
  });
}

void FileSystemOp::CopyFile(const std::wstring& source, const std::wstring& destination,
                            bool overwrite, FileOpError* error) {
  Guarded(error, 0, [&] {
    // (Not fs::copy_file: on Windows the C++ runtime takes every existing
    // destination for the source itself and refuses to overwrite it.)
    ReportAsErrno(error, corvane::vantor::CopyRegularFile(NativePathText(source),
                                                          NativePathText(destination), overwrite));
    return 0;
  });
}

void FileSystemOp::CopyFile(const std::wstring& source, const std::wstring& destination,
                            FileOpError* error) {
  CopyFile(source, destination, false, error);
}

// Works one level at a time: check the source, create the destination, list the source, then copy
// entry by entry, calling itself for sub-folders. The first failure ends the whole copy, and what
// was already copied stays in place. Because CreateDirectory gives false for a folder that exists,
// such a destination ends the copy with false and code 0.
bool FileSystemOp::CopyDirectory(const std::wstring& source, const std::wstring& destination,
                                 bool overwrite, bool recursive, FileOpError* error) {
  return Guarded(error, false, [&] {
    if (!FileExists(source, error) || !IsDirectory(source, error) ||
        !CreateDirectory(destination, error)) {
      return false;
    }
    std::vector<std::wstring> entries;
    if (!ListDirectory(source, false, &entries, error)) return false;
    for (const std::wstring& entry : entries) {
      // Just the last component is kept and joined to both roots: with source /a and destination
      // /b, the entry /a/x.txt is copied from /a/x.txt to /b/x.txt.
      const fs::path name = NativePath(entry).filename();
      const std::wstring from = WidePath(NativePath(source) / name);
      const std::wstring to = WidePath(NativePath(destination) / name);
      // IsDirectory answers false both for a plain file and for a failed query. The local record
      // separates the two even when the caller passed no error pointer.
      FileOpError probe;
      const bool is_dir = IsDirectory(from, &probe);
      if (probe.code != 0) {
        if (error) *error = probe;
        return false;
      }
      if (!is_dir) {
        // CopyFile returns nothing, so a local record is needed to notice a failure when error is
        // null.
        FileOpError copy_error;
        CopyFile(from, to, overwrite, &copy_error);
        if (copy_error.code != 0) {
          if (error) *error = copy_error;
          return false;
        }
      } else if (recursive && !CopyDirectory(from, to, overwrite, recursive, error)) {
        return false;
      }
    }
    return true;
  });
}

void FileSystemOp::Rename(const std::wstring& from, const std::wstring& to, FileOpError* error) {
  Guarded(error, 0, [&] {
    // (Not fs::rename: on Windows the C++ runtime reports every failure but
    // a refused access as EIO.)
    ReportAsErrno(error, corvane::vantor::RenamePath(NativePathText(from), NativePathText(to)));
    return 0;
  });
}

// A missing path gives false with code 0, so false alone does not mean failure. A symbolic link is
// removed itself, not its target.
bool FileSystemOp::Remove(const std::wstring& path, FileOpError* error) {
  return Guarded(error, false, [&] {
    std::error_code ec;
    const bool removed = fs::remove(NativePath(path), ec);
    Report(error, ec);
    return removed;
  });
}

// A path that does not exist counts as 0 removed entries, not as a failure.
uint64_t FileSystemOp::RemoveAll(const std::wstring& path, FileOpError* error) {
  return Guarded(error, kAllOnes, [&] {
    std::error_code ec;
    const uint64_t n = fs::remove_all(NativePath(path), ec);
    Report(error, ec);
    return n;
  });
}

// Entries are appended to whatever the vector already holds. Without `absolute` they keep the
// folder as it was given: "logs" yields "logs/a.txt".
bool FileSystemOp::ListDirectory(const std::wstring& folder, bool absolute,
                                 std::vector<std::wstring>* entries, FileOpError* error) {
  if (entries == nullptr) return false;
  const bool ok = Guarded(error, false, [&] {
    std::error_code ec;
    fs::directory_iterator it(NativePath(folder), ec);
    // ec covers both opening the folder and each step; a failure in either ends the loop and is
    // reported below.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      entries->push_back(WidePath(absolute ? fs::absolute(it->path()) : it->path()));
    }
    Report(error, ec);
    return !ec;
  });
  // Done outside Guarded so that an exception halfway through also leaves no partial list.
  if (!ok) entries->clear();
  return ok;
}

uint64_t FileSystemOp::FileSize(const std::wstring& path, FileOpError* error) {
  return Guarded(error, kAllOnes, [&] {
    std::error_code ec;
    const uint64_t size = fs::file_size(NativePath(path), ec);
    Report(error, ec);
    return ec ? kAllOnes : size;
  });
}

uint64_t FileSystemOp::AvailableSpace(const std::wstring& path, FileOpError* error) {
  return Guarded(error, kAllOnes, [&] {
    std::error_code ec;
    // Windows (Wine) answers for the drive of a path that does not exist.
    const fs::path native = NativePath(path);
    fs::space_info info{};
    if (!fs::exists(native, ec) && !ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else if (!ec) {
      info = fs::space(native, ec);
    }
    Report(error, ec);
    return ec ? kAllOnes : static_cast<uint64_t>(info.available);
  });
}

// Follows symbolic links: a link to a folder counts as a folder, and a recursive CopyDirectory
// descends into it.
bool FileSystemOp::IsDirectory(const std::wstring& path, FileOpError* error) {
  return Guarded(error, false, [&] {
    std::error_code ec;
    const fs::file_status st = fs::status(NativePath(path), ec);
    Report(error, ec);
    return st.type() == fs::file_type::directory;
  });
}

bool FileSystemOp::CreateFileOfSize(const std::wstring& path, uint64_t size, int32_t mode,
                                    FileOpError* error) {
  return Guarded(error, false, [&] {
    const corvane::vantor::SizedFileResult r =
        corvane::vantor::CreateNewFileOfSize(WideToUtf8(path), size, AccessForMode(mode));
    const char* step = nullptr;
    switch (r.failed) {
      case corvane::vantor::SizedFileStep::kNone:
        Report(error, 0, {});
        return true;
      case corvane::vantor::SizedFileStep::kOpen:
        step = "failed to open file:";
        break;
      case corvane::vantor::SizedFileStep::kSeek:
        step = "failed to seek file:";
        break;
      case corvane::vantor::SizedFileStep::kWrite:
        step = "failed to write file:";
        break;
      case corvane::vantor::SizedFileStep::kClose:
        step = "failed to close file:";
        break;
    }
    Report(error, corvane::vantor::RuntimeErrno(r.error), std::string(step) + WideToAnsi(path));
    return false;
  });
}

bool FileSystemOp::GetCurrentPath(std::wstring* path, FileOpError* error) {
  if (path == nullptr) return false;
  return Guarded(error, false, [&] {
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    Report(error, ec);
    if (ec) return false;
    *path = WidePath(current);
    return true;
  });
}

// Creates one level; a missing parent folder is an error.
bool FileSystemOp::CreateDirectory(const std::wstring& path, FileOpError* error) {
  return Guarded(error, false, [&] {
    std::error_code ec;
    const bool created = fs::create_directory(NativePath(path), ec);
    Report(error, ec);
    return created;
  });
}

bool FileSystemOp::GetExecutablePath(std::wstring* folder, FileOpError* error) {
  return GetModulePath(nullptr, folder, error);
}

bool FileSystemOp::GetModulePath(const void* module, std::wstring* folder, FileOpError* error) {
  if (folder == nullptr) return false;
  return Guarded(error, false, [&] {
    fs::path name;
    const int err = corvane::vantor::ModuleFileName(module, &name).value();
    // The folder keeps its trailing separator: everything up to the file name.
    name.remove_filename();
    if (err != 0 || name.empty()) {
      Report(error, err != 0 ? err : ENOENT, "cannot get module path.");
      return false;
    }
    *folder = WidePath(name);
    Report(error, 0, {});
    return true;
  });
}

bool FileSystemOp::GetSystemTempPath(std::wstring* folder, FileOpError* error) {
  if (folder == nullptr) return false;
  folder->clear();
  return Guarded(error, false, [&] {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    Report(error, ec);
    if (ec) return false;
    // Windows's answer ends in a separator, Linux's does not: one form, the
    // folder's name last (a drive's root keeps its separator).
    if (temp.has_relative_path() && !temp.has_filename()) temp = temp.parent_path();
    *folder = WidePath(temp);
    return true;
  });
}

bool FileSystemOp::RecoverReadOnlyToNormal(const std::wstring& path, int32_t* error_code) {
  try {
    // Every outcome but these two comes with its reason.
    std::error_code recovery_error;
    const auto outcome = corvane::vantor::RecoverOwnerWrite(WideToUtf8(path), &recovery_error);
    if (outcome == corvane::vantor::OwnerWriteRecovery::kWritable ||
        outcome == corvane::vantor::OwnerWriteRecovery::kRecovered) {
      return true;
    }
    AssignIfSet(error_code, recovery_error.value());
    return false;
  } catch (const std::bad_alloc&) {
    AssignIfSet(error_code, static_cast<int32_t>(std::errc::not_enough_memory));
    return false;
  }
}

bool FileSystemOp::Access(const std::string& path, int32_t mode, int32_t* error_code) {
  const std::error_code err =
      corvane::vantor::AccessPath(path, static_cast<corvane::vantor::PathAccess>(mode));
  if (!err) return true;
  if (err != std::errc::permission_denied) AssignIfSet(error_code, err.value());
  return false;
}

bool FileSystemOp::CreateEmptyFile(const std::wstring& path, int32_t* error_code) {
  try {
    const std::error_code error = corvane::vantor::CreateOrEmptyFile(WideToUtf8(path));
    if (!error) return true;
    AssignIfSet(error_code, corvane::vantor::RuntimeErrno(error));
    return false;
  } catch (const std::bad_alloc&) {
    AssignIfSet(error_code, static_cast<int32_t>(std::errc::not_enough_memory));
    return false;
  }
}

}  // namespace FileSystem
