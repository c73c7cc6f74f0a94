// VtConfigure: one service object's configuration table.
//
// A fixed set of integer and string keys, each with an INI name, a default
// and (for integers) an inclusive range. Values loaded from the INI file
// become const; once the service runs (SetLimitedEdit(true)) only the keys
// marked editable may still be set. The table is shared with the worker
// threads, which read it while the host thread sets editable keys. Its keys
// are fixed at construction, so a read takes no mutex: integer values are
// atomic, string values are copied under the shared side of a lock whose
// readers write only their own thread's line. Changes go through an internal
// mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/thread_annotations.h"
#include "config/trusted_file_cache.h"
#include "logging/log.h"
#include "platform/spread_rw_lock.h"

namespace corvane::vantor {

// An integer value read by any thread without a lock while one writer (under
// the table's mutex) may change it. Reads and writes are relaxed: a value
// stands alone and orders nothing else.
class SharedInt32 {
 public:
  SharedInt32(int32_t value = 0) noexcept : value_(value) {}  // NOLINT: implicit by design
  SharedInt32(const SharedInt32& other) noexcept : value_(other.load()) {}
  SharedInt32& operator=(const SharedInt32& other) noexcept { return *this = other.load(); }
  SharedInt32& operator=(int32_t value) noexcept {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  operator int32_t() const noexcept { return load(); }  // NOLINT: implicit by design
  int32_t load() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> value_;
};

struct IntegerProperty {
  std::wstring Name;
  int32_t Max = 0;
  int32_t Min = 0;
  bool IsConst = false;
  bool IsEditable = false;
  int32_t Default = 0;
  SharedInt32 Value = 0;
};

struct StringProperty {
  std::wstring Name;
  bool IsConst = false;
  bool IsEditable = false;
  std::wstring Default;
  std::wstring Value;
};

class VtConfigure : public CommonLogger {
 public:
  explicit VtConfigure(std::shared_ptr<CCNamedLog> log);
  virtual ~VtConfigure();
  VtConfigure(const VtConfigure&) = delete;
  VtConfigure& operator=(const VtConfigure&) = delete;

  // Every status below is a VTDL_ code as the host receives it: the
  // configuration functions of the API return it unchanged.
  //
  // Overlays the keys of `section` of the INI file at `path`.
  virtual int32_t LoadFromIniFile(const std::wstring& path, const std::wstring& section,
                                  bool as_const);
  // Sets a key by its INI name from text; ignores the const and limited-edit
  // flags (used by the INI loader). An integer out of its range takes the
  // default and is still made const: VTDL_OUT_OF_BOUNDARY.
  virtual int32_t Set(const std::wstring& name, const std::wstring& value, bool as_const);
  virtual int32_t SetInteger(int32_t key, int32_t value);
  // The value of integer `key` without a log line, or 0 for a key not in
  // the table: the read of hot paths (an index and an atomic load).
  int32_t IntegerValue(int32_t key) const noexcept {
    const int32_t slot = IntegerSlot(key);
    const IntegerProperty* prop =
        slot >= 0 ? integer_slots_[static_cast<size_t>(slot)] : FindInteger(key);
    return prop != nullptr ? prop->Value.load() : 0;
  }
  virtual int32_t GetInteger(int32_t key, int32_t* out) const;
  // The table's default of an integer key (0 for a key the table lacks). The
  // defaults never change, so this takes no lock; callers that need a value
  // whatever happens fall back to it instead of stating a default of their own.
  int32_t DefaultInteger(int32_t key) const noexcept;
  virtual int32_t SetString(int32_t key, const std::wstring& value);
  virtual int32_t GetString(int32_t key, std::wstring* out) const;
  virtual void SetLimitedEdit(bool on);
  // Replaces `out` with a listing of the whole table and returns it.
  virtual std::wstring& ListProperties(std::wstring& out) const;

  // The checked bytes of the CA bundle and CRL files, shared by every HTTP
  // client of the handle this table belongs to.
  TrustedFileCache& TrustedFiles() const noexcept { return trusted_files_; }

 private:
  void AddInteger(int32_t key, const wchar_t* name, int32_t def, int32_t min, int32_t max,
                  bool editable);
  void AddString(int32_t key, const wchar_t* name, const wchar_t* def, bool editable);
  // The property `key` names if it may be set now; otherwise logs why not,
  // stores the status and gives null.
  template <typename Property>
  Property* FindSettable(std::map<int32_t, Property>& table, int32_t key, const char* kind,
                         int32_t* status) VT_REQUIRES(mutex_);
  // Copies the value of `key` to `out`, or logs why not. Takes no mutex.
  template <typename Property, typename Value>
  int32_t ReadValue(const std::map<int32_t, Property>& table, int32_t key, const char* kind,
                    Value* out) const;

  // The integer property `key` names, or null: one index into
  // integer_slots_, so a read on a hot path walks no tree.
  const IntegerProperty* FindInteger(int32_t key) const noexcept;
  // Integer keys come in groups of a thousand with small offsets
  // (1001.., 2001.., 11001.., 12001..): the slot of a key is its group times
  // kIntegerSlotSpan plus its offset. A key outside that shape is looked up
  // in integers_.
  static constexpr int32_t kIntegerGroups = 13;
  static constexpr int32_t kIntegerSlotSpan = 16;
  static constexpr int32_t IntegerSlot(int32_t key) noexcept {
    if (key < 0) return -1;
    const int32_t group = key / 1000;
    const int32_t offset = key % 1000;
    if (group >= kIntegerGroups || offset >= kIntegerSlotSpan) return -1;
    return group * kIntegerSlotSpan + offset;
  }

  // Serialises the changes of values and flags. The tables are not
  // annotated as guarded by it: their keys are fixed at construction and
  // found without a lock; an integer value is atomic, a string value is
  // written under string_values_ as well and read under its shared side
  // (the guard of a property's member cannot be named from the property).
  mutable Mutex mutex_;
  // Held exclusively while a string value changes (with mutex_ held).
  mutable SpreadRwLock string_values_ VT_ACQUIRED_AFTER(mutex_);
  std::map<int32_t, IntegerProperty> integers_;
  // Points into integers_ (whose nodes never move); filled at construction.
  std::array<IntegerProperty*, kIntegerGroups * kIntegerSlotSpan> integer_slots_{};
  std::map<int32_t, StringProperty> strings_;
  bool LimitedEdit VT_GUARDED_BY(mutex_) = false;
  mutable TrustedFileCache trusted_files_;
};

}  // namespace corvane::vantor
