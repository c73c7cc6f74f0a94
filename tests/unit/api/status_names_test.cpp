/*
 * Pins the text PublicStatusName gives for a status code: the constant's own spelling for known
 * codes, empty text for others, and a length that fits the result record's name buffer.
 */
#include "api/status_names.h"

#include <gtest/gtest.h>

#include "vantorlib.h"

namespace corvane::vantor {
namespace {

TEST(StatusNamesTest, EveryCodeHasItsConstantsName) {
  const struct {
    int32_t code;
    const char* name;
  } cases[] = {
      {VTDL_OK, "VTDL_OK"},
      {VTDL_FAIL, "VTDL_FAIL"},
      {VTDL_INVALID_PARAM, "VTDL_INVALID_PARAM"},
      {VTDL_NOT_IMPLEMENT, "VTDL_NOT_IMPLEMENT"},
      {VTDL_NOT_FOUND, "VTDL_NOT_FOUND"},
      {VTDL_OUT_OF_BOUNDARY, "VTDL_OUT_OF_BOUNDARY"},
      {VTDL_OUT_OF_MEM, "VTDL_OUT_OF_MEM"},
      {VTDL_FILE_ERROR, "VTDL_FILE_ERROR"},
      {VTDL_ACCESS_CONST_ERROR, "VTDL_ACCESS_CONST_ERROR"},
      {VTDL_ACCESS_FAIL, "VTDL_ACCESS_FAIL"},
      {VTDL_INIT_FAIL, "VTDL_INIT_FAIL"},
      {VTDL_GLOBAL_INIT_FAIL, "VTDL_GLOBAL_INIT_FAIL"},
      {VTDL_ALREADY_INIT, "VTDL_ALREADY_INIT"},
      {VTDL_NOT_INIT, "VTDL_NOT_INIT"},
      {VTDL_TIMEOUT, "VTDL_TIMEOUT"},
      {VTDL_INVALID_ENGINE_TYPE, "VTDL_INVALID_ENGINE_TYPE"},
      {VTDL_INVALID_OPERATION_TYPE, "VTDL_INVALID_OPERATION_TYPE"},
      {VTDL_NETWORK_ERROR, "VTDL_NETWORK_ERROR"},
      {VTDL_SERVER_ERROR, "VTDL_SERVER_ERROR"},
      {VTDL_SERVICE_STOPPED, "VTDL_SERVICE_STOPPED"},
      {VTDL_CLOUD_SCAN_DISABLED, "VTDL_CLOUD_SCAN_DISABLED"},
      {VTDL_NO_AVAILABLE_RESOURCE, "VTDL_NO_AVAILABLE_RESOURCE"},
      {VTDL_INVALID_USER_AGENT, "VTDL_INVALID_USER_AGENT"},
      {23, "VTDL_NO_RESULT_IN_CACHE"},
  };
  for (const auto& c : cases) EXPECT_EQ(PublicStatusName(c.code), c.name) << c.code;
}

TEST(StatusNamesTest, CodesWithoutANameGiveEmptyText) {
  // 24 and -1 lie just outside the named range 0 to 23; the extremes catch a table lookup that
  // checks only one end.
  for (int32_t code : {24, -1, 1000, INT32_MIN, INT32_MAX}) {
    EXPECT_TRUE(PublicStatusName(code).empty()) << code;
  }
}

TEST(StatusNamesTest, EveryNameFitsTheResultRecord) {
  for (int32_t code = 0; code <= VTDL_NO_RESULT_IN_CACHE; ++code) {
    // Strictly less, because the terminating zero needs a place too: "VTDL_INVALID_OPERATION_TYPE"
    // has 27 characters and so needs a buffer of at least 28.
    EXPECT_LT(PublicStatusName(code).size(), size_t{VTDL_RESULT_CODE_NAME_SIZE}) << code;
  }
}

}  // namespace
}  // namespace corvane::vantor
