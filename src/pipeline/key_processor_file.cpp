#include "pipeline/key_processor_file.h"

#include "pipeline/key_uri_writer.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace {
const vtFileKeysV1& V1(const void* keys) { return *static_cast<const vtFileKeysV1*>(keys); }
const vtFileKeysV2& V2(const void* keys) { return *static_cast<const vtFileKeysV2*>(keys); }
const vtFileKeysV3& V3(const void* keys) { return *static_cast<const vtFileKeysV3*>(keys); }

// The parts after the prefix of the version-3 layout, which the VX-CLD keys
// share (one structure).
template <typename Writer>
void WriteV3Parts(Writer& w, const vtFileKeysV3& k) {
  // A template because UriWriter is a protected name of KeysProcessor that a free function cannot
  // spell, though it can deduce the type.
  w.Digest(k.digest1)
      .Decimal(k.number1)
      .Decimal(k.number2)
      .Decimal(k.number3)
      .Decimal(k.number4)
      .Digest(k.digest2)
      .Digest(k.digest4);
}
}  // namespace

FileKeysProcessorV1::FileKeysProcessorV1(const CCNamedLog* logger, const void* keys)
    : KeysProcessor(logger, keys) {}

void FileKeysProcessorV1::ComposeUri(std::string* uri) {
  const vtFileKeysV1& k = V1(keys_);
  UriWriter(uri)
      .Text("vnr/v1/file")
      .Digest(k.digest1)
      .Decimal(k.number2)
      .Decimal(k.number3)
      .Decimal(k.number1)
      .Digest(k.digest2);
}

std::string_view FileKeysProcessorV1::GetEngineName() {
  // engine_name sits at the same offset in every file layout.
  return ViewEngineName(V1(keys_).engine_name);
}

KRDStatus FileKeysProcessorV1::ExamineQueryArgumentsValidity() {
  return CheckKeys(VTDL_FILE_KEYS_VERSION_MIN, VTDL_FILE_KEYS_VERSION_MAX, &V1(keys_).engine_name);
}

void FileKeysProcessorV2::ComposeUri(std::string* uri) {
  const vtFileKeysV2& k = V2(keys_);
  UriWriter(uri)
      .Text("vnr/file/v2")
      .Digest(k.digest1)
      .Decimal(k.number1)
      .Decimal(k.number2)
      .Decimal(k.number3)
      .Digest(k.digest3)
      .Digest(k.digest2)
      .Digest(k.digest4);
}

void FileKeysProcessorV3::ComposeUri(std::string* uri) {
  WriteV3Parts(UriWriter(uri).Text("vnr/file/v3"), V3(keys_));
}

FileVXCLDKeysProcessorV1::FileVXCLDKeysProcessorV1(const CCNamedLog* logger, const void* keys)
    : KeysProcessor(logger, keys) {}

void FileVXCLDKeysProcessorV1::ComposeUri(std::string* uri) {
  WriteV3Parts(UriWriter(uri).Text("vnr/file/x1"), V3(keys_));
}

std::string_view FileVXCLDKeysProcessorV1::GetEngineName() {
  return ViewEngineName(V3(keys_).engine_name);
}

KRDStatus FileVXCLDKeysProcessorV1::ExamineQueryArgumentsValidity() {
  return CheckKeys(VTDL_FILE_VXCLD_KEYS_VERSION_MIN, VTDL_FILE_VXCLD_KEYS_VERSION_MAX,
                   &V3(keys_).engine_name);
}

}  // namespace corvane::vantor
