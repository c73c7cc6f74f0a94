// The reference-counted storage interface beneath the cache file, and the
// counted reference that holds storages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/krd_status.h"

namespace corvane::vantor {

// Base of every storage: an atomic reference count; the object destroys
// itself when the last reference is dropped.
class IRefCounter {
 public:
  IRefCounter() = default;
  IRefCounter(const IRefCounter&) = delete;
  IRefCounter& operator=(const IRefCounter&) = delete;
  virtual ~IRefCounter() = default;

  void AddRef() noexcept { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::unique_ptr<IRefCounter> self(this);  // the count owned it; destroy now
    }
  }
  int32_t RefCount() const noexcept { return ref_count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> ref_count_{0};
};

// A counted reference to an IRefCounter-derived object.
template <class T>
class KRDRef {
 public:
  KRDRef() noexcept = default;
  KRDRef(std::nullptr_t) noexcept {}
  // Takes a reference of its own on `p`.
  explicit KRDRef(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  KRDRef(const KRDRef& other) noexcept : KRDRef(other.p_) {}
  KRDRef(KRDRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> KRDRef(const KRDRef<U>& other)
  noexcept : KRDRef(static_cast<T*>(other.get())) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> KRDRef(KRDRef<U>&& other)
  noexcept : p_(other.Detach()) {}
  ~KRDRef() { reset(); }

  KRDRef& operator=(KRDRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Creates a T held by one reference.
  template <class... Args>
  static KRDRef Make(Args&&... args) {
    return KRDRef(std::make_unique<T>(std::forward<Args>(args)...).release());
  }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up the reference without dropping it.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// Mode bits of an open storage.
enum : int32_t {
  KRD_STORAGE_MODE_READ = 1,
  KRD_STORAGE_MODE_WRITE = 2,
  KRD_STORAGE_MODE_OPEN = 4,
};

// Kinds reported by GetType.
enum : uint32_t {
  KRD_STORAGE_TYPE_NATIVE_FILE = 0x100001,
  KRD_STORAGE_TYPE_DUMMY = 0x100002,
  KRD_STORAGE_TYPE_CHECKSUM_HELPER = 0x200002,
};

// Seek origins.
enum : int32_t {
  KRD_SEEK_BEGIN = 0,
  KRD_SEEK_CURRENT = 1,
  KRD_SEEK_END = 2,
};

class KRDStorage : public IRefCounter {
 public:
  // Reads at the storage's current position. `bytes_read` may be null.
  virtual KRDStatus Read(void* buffer, uint64_t size, uint64_t* bytes_read) = 0;
  virtual KRDStatus Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* bytes_read) = 0;
  // Writes at the storage's current position. `bytes_written` may be null.
  virtual KRDStatus Write(const void* buffer, uint64_t size, uint64_t* bytes_written) = 0;
  virtual KRDStatus Write(const void* buffer, uint64_t size, uint64_t offset,
                          uint64_t* bytes_written) = 0;
  virtual KRDStatus Flush() = 0;
  // `origin` is KRD_SEEK_BEGIN, _CURRENT or _END. `new_position` may be null.
  virtual KRDStatus Seek(int32_t offset, int32_t origin, int32_t* new_position) = 0;
  virtual uint64_t GetSize() = 0;
  virtual KRDStatus Resize(uint64_t new_size) = 0;
  virtual KRDStatus Clone(KRDRef<KRDStorage>* out) = 0;
  virtual uint32_t GetType() = 0;
  // The wrapped storage with a reference taken, or null.
  virtual void GetLowerStorage(KRDRef<KRDStorage>* out) = 0;
  virtual int32_t GetMode() = 0;
};

// Renders a status for log lines.
std::string StorageStatusText(KRDStatus status);

}  // namespace corvane::vantor
