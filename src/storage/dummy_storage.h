// A storage that keeps no bytes and only counts: it measures how many bytes a
// sequence of writes would produce.
#pragma once

#include <cstdint>

#include "storage/krd_storage.h"

namespace corvane::vantor {

class DummyStorage : public KRDStorage {
 public:
  DummyStorage() = default;

  KRDStatus Read(void* buffer, uint64_t size, uint64_t* bytes_read) override;
  KRDStatus Read(void*, uint64_t, uint64_t, uint64_t*) override { return KRD_OK; }
  KRDStatus Write(const void* buffer, uint64_t size, uint64_t* bytes_written) override;
  KRDStatus Write(const void*, uint64_t, uint64_t, uint64_t*) override { return KRD_OK; }
  KRDStatus Flush() override { return KRD_OK; }
  KRDStatus Seek(int32_t offset, int32_t origin, int32_t* new_position) override;
  uint64_t GetSize() override { return static_cast<uint64_t>(size_); }
  KRDStatus Resize(uint64_t) override { return KRD_NOT_SUPPORT_ERROR; }
  KRDStatus Clone(KRDRef<KRDStorage>*) override { return KRD_NOT_SUPPORT_ERROR; }
  uint32_t GetType() override { return KRD_STORAGE_TYPE_DUMMY; }
  void GetLowerStorage(KRDRef<KRDStorage>* out) override {
    if (out) out->reset();
  }
  int32_t GetMode() override {
    return KRD_STORAGE_MODE_READ | KRD_STORAGE_MODE_WRITE | KRD_STORAGE_MODE_OPEN;
  }

 private:
  // Kept 64-bit so measuring a large cache cannot overflow.
  int64_t position_ = 0;
  int64_t size_ = 0;
};

}  // namespace corvane::vantor
