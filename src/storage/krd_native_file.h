// A storage backed by an OS file, read and written at explicit offsets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/native_file_io.h"
#include "storage/krd_storage.h"

namespace corvane::vantor {

class CCNamedLog;

// Open modes: the low byte selects the access, bits 8 to 10 are sharing flags
// (1 share reading, 2 share writing, 4 share deletion). POSIX files have no
// sharing restrictions, so the sharing bits are accepted and have no effect.
// Every mode opens regular files only: a symbolic link at the path is
// refused (never followed), and a FIFO or a device is refused without
// waiting on it.
enum : int32_t {
  KRD_OPEN_CREATE_ALWAYS = 1,  // read and write; created (0600), or emptied if it exists
  KRD_OPEN_READ = 2,           // read; must exist
  KRD_OPEN_READ_WRITE = 3,     // read and write; must exist
  KRD_SHARE_READ = 0x100,
  KRD_SHARE_WRITE = 0x200,
  KRD_SHARE_DELETE = 0x400,
};

class KRDNativeFile : public KRDStorage {
 public:
  // The open file shared by a file object and its clones; closes the handle
  // when the last sharer goes.
  class FileData {
   public:
    FileData() = default;
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    virtual ~FileData();

    OsFileHandle handle = kInvalidOsFile;
    int64_t size = 0;
    std::wstring path;
    int32_t mode = 0;
  };

  // Logs its failures to `log` (may be null: no log), which must outlive
  // the file and its clones.
  explicit KRDNativeFile(const CCNamedLog* log = nullptr) : log_(log) {}

  // Opens `path` with `mode` (see the open modes above).
  KRDStatus Open(const std::wstring& path, int32_t mode);
  // Creates and opens for reading and writing a new file
  // "<stem>.<random token><suffix>" (see platform/unique_file.h): exclusive,
  // private, locked against the clean-up of abandoned files until closed.
  KRDStatus OpenUnique(const std::wstring& stem, const std::wstring& suffix);

  KRDStatus Read(void* buffer, uint64_t size, uint64_t* bytes_read) override;
  KRDStatus Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* bytes_read) override;
  KRDStatus Write(const void* buffer, uint64_t size, uint64_t* bytes_written) override;
  KRDStatus Write(const void* buffer, uint64_t size, uint64_t offset,
                  uint64_t* bytes_written) override;
  KRDStatus Flush() override;
  KRDStatus Seek(int32_t offset, int32_t origin, int32_t* new_position) override;
  uint64_t GetSize() override;
  KRDStatus Resize(uint64_t new_size) override;
  KRDStatus Clone(KRDRef<KRDStorage>* out) override;
  uint32_t GetType() override { return KRD_STORAGE_TYPE_NATIVE_FILE; }
  void GetLowerStorage(KRDRef<KRDStorage>* out) override;
  int32_t GetMode() override;

  OsFileHandle GetHandle() const;
  std::wstring GetPath() const;

 private:
  bool IsOpen() const { return data_ && data_->handle != kInvalidOsFile; }
  // Takes `handle` (kInvalidOsFile: the open failed with `error`).
  KRDStatus Attach(OsFileHandle handle, const std::wstring& path, int32_t bits,
                   std::error_code error);

  const CCNamedLog* log_;
  std::shared_ptr<FileData> data_;
  int32_t position_ = 0;
};

// Creates a native file logging to `log` and opens it; on success `*out` is
// replaced by it.
KRDStatus CreateNativeFile(const std::wstring& path, int32_t mode, KRDRef<KRDNativeFile>* out,
                           const CCNamedLog* log = nullptr);

// Creates a native file with OpenUnique; on success `*out` is replaced by it.
KRDStatus CreateUniqueNativeFile(const std::wstring& stem, const std::wstring& suffix,
                                 KRDRef<KRDNativeFile>* out, const CCNamedLog* log = nullptr);

class KRDNativeFileFactoryImpl {
 public:
  virtual ~KRDNativeFileFactoryImpl() = default;
  virtual KRDStatus CreateInstance(const std::wstring& path, int32_t mode,
                                   KRDRef<KRDNativeFile>* out);
  virtual KRDStatus CreateStorage(const std::wstring& path, int32_t mode, KRDRef<KRDStorage>* out);
};

// The process-wide native file factory.
KRDNativeFileFactoryImpl& NativeFileFactory();

}  // namespace corvane::vantor
