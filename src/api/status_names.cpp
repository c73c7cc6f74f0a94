/*
 * Turns a status code into its name by indexing a table fixed at compile time, so a lookup needs
 * no lock and no allocation.
 */
#include "api/status_names.h"

#include <array>

#include "vantorlib.h"

namespace corvane::vantor {

namespace {

// Indexed by the status code; the codes are dense from VTDL_OK.
constexpr std::array<std::string_view, VTDL_NO_RESULT_IN_CACHE + 1> kStatusNames = {
    "VTDL_OK",
    "VTDL_FAIL",
    "VTDL_INVALID_PARAM",
    "VTDL_NOT_IMPLEMENT",
    "VTDL_NOT_FOUND",
    "VTDL_OUT_OF_BOUNDARY",
    "VTDL_OUT_OF_MEM",
    "VTDL_FILE_ERROR",
    "VTDL_ACCESS_CONST_ERROR",
    "VTDL_ACCESS_FAIL",
    "VTDL_INIT_FAIL",
    "VTDL_GLOBAL_INIT_FAIL",
    "VTDL_ALREADY_INIT",
    "VTDL_NOT_INIT",
    "VTDL_TIMEOUT",
    "VTDL_INVALID_ENGINE_TYPE",
    "VTDL_INVALID_OPERATION_TYPE",
    "VTDL_NETWORK_ERROR",
    "VTDL_SERVER_ERROR",
    "VTDL_SERVICE_STOPPED",
    "VTDL_CLOUD_SCAN_DISABLED",
    "VTDL_NO_AVAILABLE_RESOURCE",
    "VTDL_INVALID_USER_AGENT",
    "VTDL_NO_RESULT_IN_CACHE",
};

// Spot check of the order: a name dropped or inserted before this entry shifts it and stops the
// build.
static_assert(kStatusNames[VTDL_INVALID_OPERATION_TYPE] == "VTDL_INVALID_OPERATION_TYPE");

}  // namespace

std::string_view PublicStatusName(int32_t code) noexcept {
  // Negative codes and codes above VTDL_NO_RESULT_IN_CACHE give an empty view, not a read outside
  // the table.
  if (code < 0 || static_cast<size_t>(code) >= kStatusNames.size()) return {};
  return kStatusNames[static_cast<size_t>(code)];
}

}  // namespace corvane::vantor
