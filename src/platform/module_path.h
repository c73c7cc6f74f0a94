// Where a loaded module and the process's executable live on disk.
#pragma once

#include <filesystem>
#include <system_error>

namespace corvane::vantor {

// Full file name of the module that contains `address_in_module` (a module
// handle on Windows is such an address: its image base); a null address
// names the process's executable. Returns no error, or the errno (Linux) or
// last-error value (Windows) of the failed look-up.
std::error_code ModuleFileName(const void* address_in_module, std::filesystem::path* out);

}  // namespace corvane::vantor
