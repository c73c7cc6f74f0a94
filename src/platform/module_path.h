// Where a loaded module and the process's executable live on disk.
#pragma once

#include <string>
#include <system_error>

namespace corvane::vantor {

// Full file name of the module that contains `address_in_module`; a null
// address names the process's executable. Returns no error or the errno.
std::error_code ModuleFileName(const void* address_in_module, std::string* out);

}  // namespace corvane::vantor
