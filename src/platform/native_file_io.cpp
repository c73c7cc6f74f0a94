// The errors of the native file calls that are the library's own, the same on
// every platform.
#include "platform/native_file_io.h"

namespace corvane::vantor {
namespace {

class OsFileErrorCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "os file"; }
  std::string message(int value) const override { return OsErrorText(value); }
};

}  // namespace

const std::error_category& OsFileErrorCategory() noexcept {
  static const OsFileErrorCategoryImpl category;  // stateless; the category is its address
  return category;
}

const char* OsFileErrorText(int value) noexcept {
  switch (static_cast<OsFileError>(value)) {
    case OsFileError::kSymbolicLink:
#ifdef _WIN32
      return "a reparse point (symbolic link, junction or mount point), which is never followed";
#else
      return "a symbolic link, which is never followed";
#endif
    case OsFileError::kNotRegularFile:
      return "not a regular file";
  }
  return nullptr;
}

}  // namespace corvane::vantor
