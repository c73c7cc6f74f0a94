// Key processors: read a caller's key structure (file or behaviour, selected
// by the version word at its start), check its version, and compose the URL
// path of the cloud query (below the service's base address, no leading
// slash) and the engine name.
//
// WithKeysProcessor (key_processor_on_stack.h) picks the processor for a
// structure and builds it in the caller's frame. A processor keeps a pointer
// to the caller's structure, not a copy: the structure and what it points to
// must stay valid while it is used. A processor serves one call on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/krd_status.h"
#include "logging/log.h"

namespace corvane::vantor {

class KeysProcessor {
 public:
  KeysProcessor(const CCNamedLog* logger, const void* keys);
  KeysProcessor(const KeysProcessor&) = delete;
  KeysProcessor& operator=(const KeysProcessor&) = delete;
  virtual ~KeysProcessor();

  // Writes the URL path (it cannot fail: every key structure has one).
  virtual void ComposeUri(std::string* uri) = 0;
  // The structure's engine name (empty when it has none), valid as long as
  // the key structure.
  virtual std::string_view GetEngineName() = 0;
  // KRD_OK when the version word lies in the family's range and the engine
  // name is present and holds no CR or LF; else KRD_INVALID_PARAMS with an
  // ERROR line.
  virtual KRDStatus ExamineQueryArgumentsValidity() = 0;

  uint32_t Version() const noexcept;

 protected:
  // 40 lower-case hexadecimal digits; empty for a null digest.
  static std::string DigestToHex(const uint8_t* digest);

  // Writes a URL path straight into the caller's string: no temporaries, one
  // allocation at most. The path is complete when the writer goes.
  class UriWriter {
   public:
    explicit UriWriter(std::string* out);
    ~UriWriter();
    UriWriter(const UriWriter&) = delete;
    UriWriter& operator=(const UriWriter&) = delete;

    UriWriter& Text(std::string_view text);
    // "/" and then the part.
    UriWriter& Digest(const uint8_t* digest);  // as DigestToHex
    UriWriter& Decimal(uint32_t number);
    UriWriter& Hex8(uint32_t number);  // eight lower-case digits

   private:
    // `n` more characters at the end, growing the buffer when needed.
    char* Room(size_t n) {
      if (size_ + n > room_) Grow(size_ + n);
      char* at = data_ + size_;
      size_ += n;
      return at;
    }
    // Out of line: a path of the key layouts never needs it.
    [[gnu::noinline, gnu::cold]] void Grow(size_t needed);
    std::string* out_;
    char* data_;  // out_'s characters, sized `room_` while the writer writes
    size_t room_;
    size_t size_ = 0;
  };
  // `engine_name_field` is the address of the field, read only once the
  // version word says the structure is long enough to hold it.
  KRDStatus CheckKeys(uint32_t min_version, uint32_t max_version,
                      const char* const* engine_name_field) const;
  static std::string_view ViewEngineName(const char* engine_name);

  const CCNamedLog* logger_;  // the caller's (null: no lines)
  const void* keys_;
};

}  // namespace corvane::vantor
