// CCLog's file destination: paths, the lock file, the write queue, the
// cross-process lock and rotation.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "logging/cc_log.h"
#include "platform/append_file.h"
#include "platform/home_folder.h"
#include "platform/lock_file.h"
#include "platform/operator_notice.h"
#include "platform/path_text.h"
#include "platform/stream_size.h"
#include "platform/syslog_output.h"
#include "platform/trusted_folder.h"

namespace corvane::vantor {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInfo = 2;
constexpr unsigned kWarn = 3;
constexpr unsigned kError = 4;
constexpr const char* kTag = "TLOG";
constexpr size_t kDiscardThreshold = 1024;
constexpr int64_t kMiB = 1048576;
// The longest the cross-process lock is waited for. Whoever can open the lock
// file can hold it; past this the lines are written without it.
constexpr std::chrono::milliseconds kLockWait(1000);
// Backups kept at most, whatever LogFileRotateNum says: a rotation renames
// each one while every writer waits.
constexpr int kMaxBackups = 1000;
// A file that has reached its limit but cannot be moved aside (a rename
// fails) is written on, never emptied, until it has grown by its own limit
// again (at least kMinUnrotatedGrowth); then no more lines are written to it.
// Meanwhile the rotation is tried again each time it grows by kRetryStep.
constexpr int64_t kMinUnrotatedGrowth = kMiB;
constexpr int64_t kRetryStep = 64 * 1024;

// Says, once per process for each text, that the log has no file: a host
// whose LogFolderPath is wrong would otherwise get no log and no word.
// Only when logging is on: with it off, no file was wanted.
void NoteNoLogFile(bool enabled, const std::string& path, const std::string& reason) {
  if (!enabled) return;
  const std::string text = "vantorlib: cannot open the log file " + path + ": " + reason +
                           "; the library goes on without a log file";
  static Mutex mu;
  static std::set<std::string> said VT_GUARDED_BY(mu);
  {
    MutexLock l(mu);
    if (!said.insert(text).second) return;
  }
  WriteOperatorNotice(text);
}

}  // namespace

// The exclusive lock shared by every process that writes a log: the process
// mutex, then (unless the lock file was refused) a whole-file lock on the
// pinned lock file, waited for at most kLockWait. The pin is reopened when the
// path no longer names its file. When another process keeps the lock for the
// whole wait, the holder goes on without it (said once), and later takers try
// it only once until it is free again.
class CCLog::CrossProcessLock {
 public:
  // `wait` false: the process mutex only when it is free, the file lock only
  // when it is free at once (else the holder goes on without it).
  explicit CrossProcessLock(CCLog& log, bool wait = true)
      : process_(ProcessLockFileMutex(), std::defer_lock) {
    if (wait) {
      process_.lock();
    } else if (!process_.try_lock()) {
      what_ = "the process's lock is busy";
      return;
    }
    if (!log.use_file_lock_) {
      held_ = true;
      return;
    }
    auto& pin = log.lock_pin_;
    if (!pin || !pin->StillAt(log.lock_file_path_)) {
      pin.reset();
      auto fresh = std::make_unique<PinnedLockFile>(log.lock_file_path_);
      if (!fresh->ok()) {
        Fail(fresh->error(), "cannot open lock file " + log.lock_file_path_ + ": ");
        return;
      }
      pin = std::move(fresh);
    }
    std::error_code ec;
    const bool wait_for_file = wait && !log.lock_stalled_;
    switch (pin->LockExclusive(wait_for_file ? kLockWait : std::chrono::milliseconds(0), &ec)) {
      case LockWait::kLocked:
        pin_ = pin.get();
        held_ = true;
        if (log.lock_stalled_) {
          log.lock_stalled_ = false;
          log.Diagnose(kTag, kInfo, "lock file %s is free again", log.lock_file_path_.c_str());
        }
        break;
      case LockWait::kTimedOut:
        held_ = true;
        if (!log.lock_stalled_) {
          log.lock_stalled_ = true;
          log.Diagnose(kTag, kWarn,
                       "lock file %s is held by another process for more than %lld ms, the log "
                       "is written without the cross-process lock until it is free",
                       log.lock_file_path_.c_str(), static_cast<long long>(kLockWait.count()));
        }
        break;
      case LockWait::kFailed:
        Fail(ec, "");
        break;
    }
  }

  ~CrossProcessLock() { Release(); }

  bool held() const noexcept { return held_; }
  int error() const noexcept { return error_.value(); }
  const char* what() const noexcept { return what_.c_str(); }

  // Releases the lock; false (with error and what set) when unlocking failed.
  bool Release() noexcept {
    if (!held_) return true;
    held_ = false;
    bool ok = true;
    if (pin_) {
      if (const std::error_code ec = pin_->Unlock()) {
        error_ = ec;
        what_ = ec.message();
        ok = false;
      }
      pin_ = nullptr;
    }
    process_.unlock();
    return ok;
  }

 private:
  void Fail(std::error_code ec, const std::string& context) {
    error_ = ec;
    what_ = context + ec.message();
    process_.unlock();
  }

  std::unique_lock<std::mutex> process_;
  PinnedLockFile* pin_ = nullptr;  // set while the file lock is held
  bool held_ = false;
  std::error_code error_;
  std::string what_;
};

bool CCLog::InitializeOutput() {
  MutexLock l(mu_);
  return InitializeOutputLocked(false);
}

bool CCLog::InitializeOutputLocked(bool lock_file_held) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  struct GateUpdate {
    CCLog* self;
    ~GateUpdate() { self->UpdateGate(); }
  } gate_update{this};

  // 1. The lock file lies in the temporary folder (TMPDIR and the like).
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) {
    Diagnose(kTag, kWarn, "GetTempPath failed, err:%d", ec ? ec.value() : ENOENT);
    lock_file_path_ = kLockFileName;
  } else {
    lock_file_path_ = PathToUtf8(temp / kLockFileName);
  }

  // 2. The log folder, with a leading "~" standing for the home folder.
  std::string folder = settings_.folder;
  if (folder.size() >= kPathBufferBytes) {
    Diagnose(kTag, kError, "copy log folder path failed, err: %d", ERANGE);
    folder.clear();
  }
  if (!folder.empty()) {
    if (folder == "~" || folder.rfind("~/", 0) == 0 || folder.rfind("~\\", 0) == 0) {
      const std::string home = HomeFolder();
      if (home.empty()) {
        Diagnose(kTag, kError, "cannot find the home folder for %s", folder.c_str());
        NoteNoLogFile(settings_.enable, folder + kPathSeparator + file_name_,
                      "no home folder stands for the ~ of LogFolderPath");
        return false;
      }
      Diagnose(kTag, kInfo, "home_dir is %s", home.c_str());
      std::string rest = folder.substr(1);
      if (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) {
        rest.front() = kPathSeparator;
      }
      folder = home + rest;
    }
    // One separator throughout, the platform's: a folder given as
    // "C:/logs" joins its file as "C:\logs\vantorlib_diagnostic.log".
    std::replace(folder.begin(), folder.end(), '/', kPathSeparator);
    if (!IsPathSeparator(folder.back())) folder.push_back(kPathSeparator);
    Diagnose(kTag, kInfo, "log folder is %s", folder.c_str());
    // An existing folder holds the log only when nobody else may put a link
    // or a file of theirs at its names.
    std::error_code trust_error;
    const FolderTrust trust = CheckFolderTrust(folder, &trust_error);
    if (trust != FolderTrust::kTrusted && trust != FolderTrust::kMissing) {
      Diagnose(kTag, kWarn, "the log folder %s is %s, not used: no log file is written",
               folder.c_str(), FolderTrustText(trust));
      return false;
    }
  }

  // 3. The log file path.
  if (folder.size() >= kPathBufferBytes) {
    Diagnose(kTag, kError, "copy log file path failed, err: %d", ERANGE);
    folder.clear();
  }
  log_file_path_ = folder + file_name_;
  if (log_file_path_.size() >= kPathBufferBytes) log_file_path_.resize(kPathBufferBytes - 1);

  // 4. The lock file; while it is locked it was just checked through the
  // lock's own descriptor, and opening it again would drop the lock.
  if (!lock_file_held) EnsureLockFileLocked();

  // 5. A read-only log file is made writable first.
  RecoverReadOnlyLogFile();

  // 6. Open for appending.
  return OpenLogFileLocked();
}

CCLog::LockReady CCLog::EnsureLockFileLocked() {
  LockFileCheck check;
  {
    // Its descriptor is closed again, which must not happen while another
    // CCLog of this process holds the lock.
    std::lock_guard<std::mutex> roll(ProcessLockFileMutex());
    check = EnsureLockFile(lock_file_path_);
  }
  switch (check.state) {
    case LockFileState::kCreated:
      Diagnose(kTag, kInfo, "lock file created, %s", lock_file_path_.c_str());
      break;
    case LockFileState::kExisted:
      break;
    case LockFileState::kNotRegular:
      use_file_lock_ = false;
      Diagnose(kTag, kWarn,
               "lock file %s is not a regular file, the log goes on without the cross-process "
               "lock",
               lock_file_path_.c_str());
      return LockReady::kWithoutFileLock;
    case LockFileState::kForeignOwner:
      use_file_lock_ = false;
      Diagnose(kTag, kWarn,
               "lock file %s belongs to another user, the log goes on without the cross-process "
               "lock",
               lock_file_path_.c_str());
      return LockReady::kWithoutFileLock;
    case LockFileState::kFailed:
      Diagnose(kTag, kError, "Cannot create lock file, err:%d", check.error.value());
      return LockReady::kNo;
  }
  use_file_lock_ = true;
  if (!check.access_set) {
    Diagnose(kTag, kWarn, "Got exception when we try to change permission : %s",
             check.access_error.message().c_str());
  }
  return LockReady::kYes;
}

void CCLog::RecoverReadOnlyLogFile() {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(Utf8ToPath(log_file_path_), ec);
  if (st.type() == fs::file_type::none) {
    WriteSyslog(SyslogSeverity::kWarning,
                "tbasic_filesystem_error (" + log_file_path_ + ") failed:" + ec.message());
    return;
  }
  if (st.type() != fs::file_type::regular) return;
  if ((st.permissions() & fs::perms::owner_write) != fs::perms::none) return;
  WriteSyslog(SyslogSeverity::kInfo, "read-only. Try to recover");
  WriteSyslog(SyslogSeverity::kInfo, AddOwnerWrite(log_file_path_)
                                         ? "recover to normal attributes failed."
                                         : "recover to normal attributes success.");
}

bool CCLog::OpenLogFileLocked() {
  size_seen_ = -1;
  const AppendStream opened = OpenAppendStream(log_file_path_, CreationAccess::kReadableByOthers);
  switch (opened.outcome) {
    case AppendOpen::kOpened:
      file_ = opened.stream;
      return true;
    case AppendOpen::kNotRegular:
      Diagnose(kTag, kError,
               "the log file %s is not a regular file (a symbolic link, folder or special file), "
               "not opened",
               log_file_path_.c_str());
      NoteNoLogFile(settings_.enable, log_file_path_,
                    "it is a symbolic link, a folder or a special file");
      return false;
    case AppendOpen::kForeignOwner:
      Diagnose(kTag, kError, "the log file %s belongs to another user, not opened",
               log_file_path_.c_str());
      NoteNoLogFile(settings_.enable, log_file_path_, "it belongs to another user");
      return false;
    case AppendOpen::kFailed:
      break;
  }
  Diagnose(kTag, kError, "unable to open the file %s for error code = %d", log_file_path_.c_str(),
           opened.error.value());
  const fs::path folder = fs::path(log_file_path_).parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::exists(folder, ec) && !ec) {
    NoteNoLogFile(settings_.enable, log_file_path_,
                  "the folder " + folder.string() + " (LogFolderPath) does not exist");
  } else {
    NoteNoLogFile(settings_.enable, log_file_path_, opened.error.message());
  }
  return false;
}

void CCLog::ToFile(const std::string& line) {
  MutexLock l(mu_);
  if (!file_) return;

  const int64_t limit = static_cast<int64_t>(settings_.file_size_mib) * kMiB;
  if (size_seen_ < 0 || size_seen_ + static_cast<int64_t>(queued_bytes_) >= limit) {
    uint64_t size = 0;
    if (const std::error_code err = StreamFileSize(file_, &size)) {
      size_seen_ = -1;
      Diagnose(kTag, kError, "Cannot get file size, err:%d", err.value());
    } else {
      size_seen_ = static_cast<int64_t>(size);
      if (size_seen_ >= limit && size_seen_ >= retry_rotation_at_ &&
          EnsureLockFileLocked() != LockReady::kNo && !Rotate()) {
        UpdateGate();
        return;
      }
      if (retry_rotation_at_ > 0 && size_seen_ >= limit + std::max(limit, kMinUnrotatedGrowth)) {
        Diagnose(kTag, kError,
                 "ROTATE - the log file %s could not be moved aside and reached %lld bytes, no "
                 "more lines are written to it",
                 log_file_path_.c_str(), static_cast<long long>(size_seen_));
        queue_.clear();
        queued_bytes_ = 0;
        std::fclose(file_);
        file_ = nullptr;
        UpdateGate();
        return;
      }
    }
  }
  if (!file_) return;

  queue_.push_back(line);
  queued_bytes_ += line.size();
  if (static_cast<int64_t>(queue_.size()) > settings_.buf) {
    CrossProcessLock lock(*this);
    if (!lock.held()) {
      Diagnose(kTag, kWarn,
               "Got exception when we try to lock, we still flush our log queue without file "
               "lock : %s",
               lock.what());
    }
    WriteQueueLocked(false);
  }
}

void CCLog::PopFront() {
  queued_bytes_ -= queue_.front().size();
  queue_.pop_front();
}

bool CCLog::WriteQueueLocked(bool discard_short_writes) {
  while (!queue_.empty()) {
    const std::string& front = queue_.front();
    const size_t written = std::fwrite(front.data(), 1, front.size(), file_);
    if (written < front.size() && !discard_short_writes) {
      Diagnose(kTag, kWarn, "failed to write the log file");
      if (queue_.size() < kDiscardThreshold) return false;
    }
    PopFront();
  }
  const bool flushed = std::fflush(file_) == 0;
  // Other processes' lines count too: read the size while the lock is held.
  uint64_t size = 0;
  size_seen_ = StreamFileSize(file_, &size) ? -1 : static_cast<int64_t>(size);
  if (!flushed) {
    if (!discard_short_writes) Diagnose(kTag, kWarn, "failed to flush the log file");
    std::clearerr(file_);
    return false;
  }
  return true;
}

bool CCLog::Flush(unsigned threshold) {
  MutexLock l(mu_);
  if (!file_) return false;
  if (queue_.size() < threshold) return true;
  CrossProcessLock lock(*this);
  if (!lock.held()) {
    Diagnose(kTag, kWarn, "Got exception when we try to lock : %s", lock.what());
    return false;
  }
  return WriteQueueLocked(false);
}

bool CCLog::Rotate() {
  const int64_t limit = static_cast<int64_t>(settings_.file_size_mib) * kMiB;
  CrossProcessLock lock(*this);
  if (!lock.held()) {
    Diagnose(kTag, kError, "ROTATE - file lock operation error, err:%d, %s", lock.error(),
             lock.what());
    return false;
  }
  Diagnose(kTag, kInfo, "ROTATE - got lock");

  // Reopen to see the size other processes left.
  if (file_ && std::fclose(file_) != 0) Diagnose(kTag, kError, "failed to close log file");
  file_ = nullptr;
  if (!OpenLogFileLocked()) {
    Diagnose(kTag, kError, "Cannot open the main log file");
    return false;
  }
  uint64_t size = 0;
  if (const std::error_code err = StreamFileSize(file_, &size)) {
    Diagnose(kTag, kError, "The second round of get size, but we cannot get file size, err:%d",
             err.value());
    return false;
  }
  Diagnose(kTag, kInfo, "ROTATE - file size:%llu", static_cast<unsigned long long>(size));
  if (static_cast<int64_t>(size) < limit) {  // rotated by someone else meanwhile
    retry_rotation_at_ = 0;
    return true;
  }

  Diagnose(kTag, kInfo, "ROTATE - start rotating");
  std::fclose(file_);
  file_ = nullptr;
  if (!ShiftBackups()) {
    // What could not be saved is not emptied: the file is written on.
    if (!OpenLogFileLocked()) {
      Diagnose(kTag, kError, "Cannot open the main log file");
      return false;
    }
    if (retry_rotation_at_ == 0) {
      Diagnose(kTag, kError,
               "ROTATE - the log file %s could not be moved aside, it is written on and not "
               "emptied",
               log_file_path_.c_str());
    }
    retry_rotation_at_ = static_cast<int64_t>(size) + kRetryStep;
    return true;
  }
  retry_rotation_at_ = 0;

  if (!OpenLogFileLocked()) {
    Diagnose(kTag, kError, "Cannot open the main log file");
    return false;
  }
  const std::error_code truncate_error = TruncateStreamFile(file_);
  std::fclose(file_);
  file_ = nullptr;
  if (truncate_error) {
    Diagnose(kTag, kError, "ROTATE - cannot truncate the main log file, err:%d",
             truncate_error.value());
    return false;
  }
  if (!InitializeOutputLocked(true)) {
    Diagnose(kTag, kError, "ROTATE - Initialize failed");
    return false;
  }
  if (!lock.Release()) {
    Diagnose(kTag, kError, "ROTATE - file lock operation error, err:%d, %s", lock.error(),
             lock.what());
    return false;
  }
  return true;
}

bool CCLog::ShiftBackups() {
  const size_t slash = log_file_path_.find_last_of(kPathSeparators);
  const size_t dot = log_file_path_.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_ext ? log_file_path_.substr(0, dot) : log_file_path_;
  const std::string ext = has_ext ? log_file_path_.substr(dot) : std::string();
  auto numbered = [&](int k) { return stem + "_" + std::to_string(k) + ext; };

  int keep = settings_.rotate_num;
  if (keep > kMaxBackups) {
    if (!backup_cap_reported_) {
      backup_cap_reported_ = true;
      Diagnose(kTag, kWarn, "LogFileRotateNum %d is above %d, %d backups are kept", keep,
               kMaxBackups, kMaxBackups);
    }
    keep = kMaxBackups;
  }
  if (keep <= 0) return true;  // no backups kept: the file is emptied
  // The backup names in use, newest first. A folder at a name cannot be
  // renamed over: it is skipped, and the backups take the names around it.
  std::vector<std::string> slots;
  for (int k = 1; k <= keep; ++k) {
    std::error_code ec;
    if (fs::symlink_status(Utf8ToPath(numbered(k)), ec).type() == fs::file_type::directory) {
      Diagnose(kTag, kWarn, "ROTATE - %s is a folder, skipped", numbered(k).c_str());
      continue;
    }
    slots.push_back(numbered(k));
  }
  // Only regular files move. The current file moves too (processes that
  // still have it open find it oversized, reopen the path and see the new
  // one); the rotation then starts a new file at the path. Any rename that
  // fails leaves the current file where it is.
  for (size_t i = slots.size(); i-- > 0;) {
    const std::string source = i > 0 ? slots[i - 1] : stem + ext;
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(Utf8ToPath(source), ec).type();
    if (type == fs::file_type::not_found) continue;  // nothing to save
    if (type == fs::file_type::none) {
      if (i == 0) return false;
      continue;
    }
    if (type != fs::file_type::regular) {
      Diagnose(kTag, kWarn, "ROTATE - %s is not a regular file, left in place", source.c_str());
      if (i == 0) return false;
      continue;
    }
    fs::rename(Utf8ToPath(source), Utf8ToPath(slots[i]), ec);
    if (ec) {
      Diagnose(kTag, kError, "MoveFileExW failed, err:%d", ec.value());
      return false;
    }
  }
  return !slots.empty();
}

void CCLog::PrepareFork() {
  mu_.lock();
  ProcessLockFileMutex().lock();
}

void CCLog::AfterFork(bool in_child) {
  if (in_child) {
    queue_.clear();
    queued_bytes_ = 0;
  }
  ProcessLockFileMutex().unlock();
  mu_.unlock();
}

bool CCLog::Close() {
  MutexLock l(mu_);
  const bool closed = CloseLocked();
  std::lock_guard<std::mutex> roll(ProcessLockFileMutex());
  lock_pin_.reset();
  return closed;
}

bool CCLog::FlushWithoutWaiting(bool close_file) {
  if (!mu_.try_lock()) return false;
  MutexLock l(mu_, std::adopt_lock);
  if (!file_) return true;
  bool written = true;
  if (!queue_.empty()) {
    CrossProcessLock lock(*this, /*wait=*/false);
    written = lock.held() && WriteQueueLocked(true);
  }
  if (close_file) {
    std::fclose(file_);
    file_ = nullptr;
    UpdateGate();
  }
  return written;
}

bool CCLog::CloseLocked() {
  if (!file_) return true;
  if (!queue_.empty()) {
    CrossProcessLock lock(*this);
    if (lock.held()) {
      WriteQueueLocked(true);
    } else {
      Diagnose(kTag, kWarn, "Got exception when we try to lock : %s", lock.what());
    }
  }
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  UpdateGate();
  if (!closed) {
    Diagnose(kTag, kError, "failed to close log file");
    return false;
  }
  return true;
}

}  // namespace corvane::vantor
