/*
 * Opens an OS file and reads and writes it at explicit offsets, with a 32-bit cursor for the calls
 * that give none. Both ways of opening end in Attach, which puts the handle, size, path and mode
 * into one FileData. Clones share that FileData but have a cursor each. The size is read from the
 * OS once, at opening, and then kept up to date by Write and Resize; the bounds checks rely on
 * this cached value.
 */
#include "storage/krd_native_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "fs/native_path.h"
#include "logging/log.h"
#include "platform/unique_file.h"

namespace corvane::vantor {

namespace {

// The largest value the int32_t cursor can hold, 2147483647. It is an int64_t so that comparisons
// with 64-bit sizes and seek targets are made without narrowing.
constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

std::string ModeText(int32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(mode));
  return text;
}

// Logs and yields the status in one expression for the guards. GetSize and GetMode have no status
// to return and call it for the log line alone.
KRDStatus NotInit(const CCNamedLog* log) {
  VT_LOG(log, VT_WARN, "file is not init");
  return KRD_NOT_INITIALIZED;
}

}  // namespace

KRDNativeFile::FileData::~FileData() {
  OsCloseFile(handle);
  handle = kInvalidOsFile;
}

KRDStatus KRDNativeFile::Open(const std::wstring& path, int32_t mode) {
  // Refusing here keeps the current file and cursor. There is no close call, so another file needs
  // another object.
  if (IsOpen()) {
    VT_LOG(log_, VT_WARN, "file is already opened. file={0}", data_->path);
    return KRD_ALREADY_INITIALIZED;
  }
  OsOpenDisposition disposition;
  // These are storage mode bits, not open modes: KRD_OPEN_READ is 2, but is stored as 1 | 4 = 5,
  // since 2 as a storage bit means writable.
  int32_t bits;
  // Sharing flags are masked off: 0x102 selects 2, KRD_OPEN_READ.
  switch (mode & 0xFF) {
    case KRD_OPEN_CREATE_ALWAYS:
      disposition = OsOpenDisposition::kCreateAlways;
      bits = KRD_STORAGE_MODE_READ | KRD_STORAGE_MODE_WRITE | KRD_STORAGE_MODE_OPEN;
      break;
    case KRD_OPEN_READ:
      disposition = OsOpenDisposition::kOpenRead;
      bits = KRD_STORAGE_MODE_READ | KRD_STORAGE_MODE_OPEN;
      break;
    case KRD_OPEN_READ_WRITE:
      disposition = OsOpenDisposition::kOpenReadWrite;
      bits = KRD_STORAGE_MODE_READ | KRD_STORAGE_MODE_WRITE | KRD_STORAGE_MODE_OPEN;
      break;
    default:
      return KRD_INVALID_PARAMS;
  }
  std::error_code error;
  // The handle is not tested here; Attach receives a failed open together with its error and
  // reports it.
  const OsFileHandle handle = OsOpenFile(WideToUtf8(path), disposition, &error);
  return Attach(handle, path, bits, error);
}

KRDStatus KRDNativeFile::OpenUnique(const std::wstring& stem, const std::wstring& suffix) {
  if (IsOpen()) {
    VT_LOG(log_, VT_WARN, "file is already opened. file={0}", data_->path);
    return KRD_ALREADY_INITIALIZED;
  }
  std::error_code error;
  std::string native;
  const OsFileHandle handle =
      OsCreateUniqueFile(WideToUtf8(stem), WideToUtf8(suffix), &native, &error);
  // A failed creation has no final name to log, so the pattern stands in for it: stem "a" and
  // suffix ".tmp" give "a.*.tmp".
  const std::wstring path = handle == kInvalidOsFile ? stem + L".*" + suffix : Utf8ToWide(native);
  return Attach(handle, path,
                KRD_STORAGE_MODE_READ | KRD_STORAGE_MODE_WRITE | KRD_STORAGE_MODE_OPEN, error);
}

KRDStatus KRDNativeFile::Attach(OsFileHandle handle, const std::wstring& path, int32_t bits,
                                std::error_code error) {
  uint64_t size = 0;
  // A failed size query counts as a failed open. The handle is closed here because no FileData
  // owns it yet.
  if (handle != kInvalidOsFile && !OsFileSize(handle, &size, &error)) {
    OsCloseFile(handle);
    handle = kInvalidOsFile;
  }
  if (handle == kInvalidOsFile) {
    VT_LOG(log_, VT_WARN, "CreateFileW failed, file={0}, last error={1}, errmsg={2}", path,
           error.value(), error.message());
    return KRD_SYSTEM_ERROR;
  }
  auto data = std::make_shared<FileData>();
  data->handle = handle;
  data->size = static_cast<int64_t>(size);
  data->path = path;
  data->mode = bits;
  // Members change only from here on, so a failed open leaves the object unopened and ready for
  // another attempt.
  data_ = std::move(data);
  position_ = 0;
  return KRD_OK;
}

KRDStatus KRDNativeFile::Read(void* buffer, uint64_t size, uint64_t* bytes_read) {
  // The clamp keeps a negative cursor from turning into a huge unsigned offset.
  return Read(buffer, size, static_cast<uint64_t>(std::max<int32_t>(position_, 0)), bytes_read);
}

KRDStatus KRDNativeFile::Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (!IsOpen()) return NotInit(log_);
  const uint64_t file_size = static_cast<uint64_t>(data_->size);
  // An offset equal to the size is accepted and reads zero bytes, which gives KRD_NO_MORE_DATA
  // unless zero were asked for.
  if (offset > file_size) {
    VT_LOG(log_, VT_WARN, "read over the EOF, offset={0}, size={1}", offset, file_size);
    return KRD_INVALID_PARAMS;
  }
  // Positions are 32-bit: anything past 2 GiB reads as the end of the file.
  const uint64_t limit = std::min<uint64_t>(file_size, kMaxPosition);
  // In a 100-byte file, a read of 50 at offset 80 is cut to 20 and ends with KRD_NO_MORE_DATA.
  // Testing the offset first keeps the subtraction from wrapping.
  const uint64_t n = offset >= limit ? 0 : std::min(size, limit - offset);
  size_t done = 0;
  std::error_code error;
  bool failed = false;
  if (n > 0 && !OsReadAt(data_->handle, buffer, static_cast<size_t>(n), offset, &done, &error)) {
    VT_LOG(log_, VT_WARN, "Read file failed, last error={0}, errmsg={1}", error.value(),
           error.message());
    failed = true;
  }
  // The count and the cursor are updated even after a failed read, so the caller learns how far it
  // got. Reads at an explicit offset move the cursor too.
  if (bytes_read) *bytes_read = done;
  position_ = static_cast<int32_t>(std::min<uint64_t>(offset + done, kMaxPosition));
  if (failed) return KRD_SYSTEM_ERROR;
  return done == size ? KRD_OK : KRD_NO_MORE_DATA;
}

KRDStatus KRDNativeFile::Write(const void* buffer, uint64_t size, uint64_t* bytes_written) {
  return Write(buffer, size, static_cast<uint64_t>(std::max<int32_t>(position_, 0)), bytes_written);
}

KRDStatus KRDNativeFile::Write(const void* buffer, uint64_t size, uint64_t offset,
                               uint64_t* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  if (!IsOpen()) return NotInit(log_);
  if (!(data_->mode & KRD_STORAGE_MODE_WRITE)) {
    VT_LOG(log_, VT_WARN, "storage is not writable, storage mode = {0}", ModeText(data_->mode));
    return KRD_INVALID_OPERATION;
  }
  const uint64_t file_size = static_cast<uint64_t>(data_->size);
  // Writing exactly at the end appends; starting further out is refused, so that no gap arises.
  if (offset > file_size) {
    VT_LOG(log_, VT_WARN, "write over the EOF, offset={0}, size={1}", offset, file_size);
    return KRD_INVALID_PARAMS;
  }
  // Returns before the cursor is touched, whereas a zero-byte Read does move it to its offset.
  if (size == 0) return KRD_OK;
  // At offset 2147483000 there is room for 647 bytes, and 648 are refused. The inner minimum makes
  // the room zero, not a wrapped number, for larger offsets.
  if (size > static_cast<uint64_t>(kMaxPosition) - std::min<uint64_t>(offset, kMaxPosition)) {
    // The position could not represent the end of this write.
    return KRD_OUT_OF_BOUNDARY;
  }
  size_t done = 0;
  std::error_code error;
  const bool ok =
      OsWriteAt(data_->handle, buffer, static_cast<size_t>(size), offset, &done, &error);
  if (!ok) {
    VT_LOG(log_, VT_WARN, "Write file failed, last error={0}, errmsg={1}", error.value(),
           error.message());
  }
  if (bytes_written) *bytes_written = done;
  position_ = static_cast<int32_t>(offset + done);
  // The size only grows here: 10 bytes written at 20 in a 100-byte file leave the cursor at 30 and
  // the size at 100. Bytes written before a failure count as well.
  if (data_->size < position_) data_->size = position_;
  if (!ok) return KRD_SYSTEM_ERROR;
  return done == size ? KRD_OK : KRD_MORE_DATA;
}

KRDStatus KRDNativeFile::Flush() {
  if (!IsOpen()) return NotInit(log_);
  std::error_code error;
  if (!OsFlushToDisk(data_->handle, &error)) {
    VT_LOG(log_, VT_WARN, "Flush file buffer failed, last error={0}, errmsg={1}", error.value(),
           error.message());
    return KRD_SYSTEM_ERROR;
  }
  return KRD_OK;
}

KRDStatus KRDNativeFile::Seek(int32_t offset, int32_t origin, int32_t* new_position) {
  if (!IsOpen()) return NotInit(log_);
  // Computed in 64 bits, so that 2147483647 + 1 fails the range check below and does not overflow.
  int64_t target;
  switch (origin) {
    case KRD_SEEK_BEGIN:
      target = offset;
      break;
    case KRD_SEEK_CURRENT:
      target = static_cast<int64_t>(position_) + offset;
      break;
    case KRD_SEEK_END:
      target = data_->size + offset;
      break;
    default:
      return KRD_INVALID_PARAMS;
  }
  // The end itself is a valid target, anything past it is not. A refused seek leaves the cursor
  // and the caller's variable unchanged.
  if (target < 0 || target > data_->size || target > kMaxPosition) return KRD_INVALID_SEEK;
  position_ = static_cast<int32_t>(target);
  if (new_position) *new_position = position_;
  return KRD_OK;
}

uint64_t KRDNativeFile::GetSize() {
  if (!IsOpen()) {
    NotInit(log_);
    return 0;
  }
  return static_cast<uint64_t>(data_->size);
}

KRDStatus KRDNativeFile::Resize(uint64_t new_size) {
  if (!IsOpen()) return NotInit(log_);
  if (!(data_->mode & KRD_STORAGE_MODE_WRITE)) {
    VT_LOG(log_, VT_WARN, "storage is not writable, cannot be resize. storage mode = {0}",
           ModeText(data_->mode));
    return KRD_INVALID_OPERATION;
  }
  if (new_size == static_cast<uint64_t>(data_->size)) return KRD_OK;
  std::error_code error;
  // The first test keeps sizes that the int64_t field cannot hold from reaching the OS.
  if (new_size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      !OsTruncate(data_->handle, new_size, &error)) {
    VT_LOG(log_, VT_WARN, "Resize failed, new size={0}, last error={1}, errmsg={2}", new_size,
           error.value(), error.message());
    return KRD_SYSTEM_ERROR;
  }
  // Clones see the new size at once, but cursors stay put: after shrinking from 100 to 40, a
  // cursor at 80 is refused by Read and Write until a Seek.
  data_->size = static_cast<int64_t>(new_size);
  return KRD_OK;
}

KRDStatus KRDNativeFile::Clone(KRDRef<KRDStorage>* out) {
  if (!IsOpen()) return NotInit(log_);
  if (!out) return KRD_INVALID_PARAMS;
  auto clone = KRDRef<KRDNativeFile>::Make(log_);
  // The clone's cursor starts at 0, wherever this one stands.
  clone->data_ = data_;
  *out = std::move(clone);
  return KRD_OK;
}

void KRDNativeFile::GetLowerStorage(KRDRef<KRDStorage>* out) {
  if (out) out->reset();
}

int32_t KRDNativeFile::GetMode() {
  if (!IsOpen()) {
    NotInit(log_);
    return 0;
  }
  return data_->mode;
}

// The handle stays owned by the FileData: callers must not close it, nor use it after the last
// sharer is gone.
OsFileHandle KRDNativeFile::GetHandle() const { return IsOpen() ? data_->handle : kInvalidOsFile; }

std::wstring KRDNativeFile::GetPath() const { return IsOpen() ? data_->path : std::wstring(); }

KRDStatus CreateNativeFile(const std::wstring& path, int32_t mode, KRDRef<KRDNativeFile>* out,
                           const CCNamedLog* log) {
  if (!out) return KRD_INVALID_PARAMS;
  auto file = KRDRef<KRDNativeFile>::Make(log);
  const KRDStatus rc = file->Open(path, mode);
  // On failure the caller's previous reference stays in place.
  if (rc == KRD_OK) *out = std::move(file);
  return rc;
}

KRDStatus CreateUniqueNativeFile(const std::wstring& stem, const std::wstring& suffix,
                                 KRDRef<KRDNativeFile>* out, const CCNamedLog* log) {
  if (!out) return KRD_INVALID_PARAMS;
  auto file = KRDRef<KRDNativeFile>::Make(log);
  const KRDStatus rc = file->OpenUnique(stem, suffix);
  if (rc == KRD_OK) *out = std::move(file);
  return rc;
}

KRDStatus KRDNativeFileFactoryImpl::CreateInstance(const std::wstring& path, int32_t mode,
                                                   KRDRef<KRDNativeFile>* out) {
  // Passes no log, so failures show only in the returned status.
  return CreateNativeFile(path, mode, out);
}

KRDStatus KRDNativeFileFactoryImpl::CreateStorage(const std::wstring& path, int32_t mode,
                                                  KRDRef<KRDStorage>* out) {
  if (!out) return KRD_INVALID_PARAMS;
  // A reference of the concrete type is needed for the call; the move below converts it without
  // changing the count.
  KRDRef<KRDNativeFile> file;
  const KRDStatus rc = CreateNativeFile(path, mode, &file);
  if (rc == KRD_OK) *out = std::move(file);
  return rc;
}

// Process-wide: the factory holds no state; the design hands out one.
KRDNativeFileFactoryImpl& NativeFileFactory() {
  static KRDNativeFileFactoryImpl factory;
  return factory;
}

}  // namespace corvane::vantor
