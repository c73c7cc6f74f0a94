// The records and key structures are compiled into hosts: every offset and
// size is part of the binary interface. Their layouts are asserted at compile
// time, as a C host sees them, in tests/integration/c_api_smoke.c; the version
// words the records carry are checked here.
#include <gtest/gtest.h>

#include "vantorlib.h"

namespace {

TEST(RecordLayoutTest, VersionWords) {
  EXPECT_EQ(VTDL_QUERY_STRUCT_VERSION, 0x10001);
  EXPECT_EQ(VTDL_HTTP_REQUEST_INFO_VERSION, 0x20001);
  EXPECT_EQ(VTDL_HTTP_RESPONSE_INFO_VERSION_MIN, 0x30001);
  EXPECT_EQ(VTDL_HTTP_RESPONSE_INFO_VERSION_MAX, 0x30004);
  EXPECT_EQ(VTDL_FILE_KEYS_VERSION_MAX, 0x1006);
  EXPECT_EQ(VTDL_FILE_VXCLD_KEYS_VERSION_MAX, 0x3004);
  EXPECT_EQ(VTDL_BEHAVIOR_KEYS_VERSION_MAX, 0x2004);
}

}  // namespace
