// The records and key structures are compiled into hosts: every offset and
// size is part of the binary interface.
#include <gtest/gtest.h>

#include <cstddef>

#include "vantorlib.h"

namespace {

#define EXPECT_AT(type, field, offset) EXPECT_EQ(offsetof(type, field), size_t{offset}) << #field

TEST(RecordLayoutTest, QueryStruct) {
  EXPECT_AT(vtQueryStruct, struct_version, 0);
  EXPECT_AT(vtQueryStruct, handle_id, 8);
  EXPECT_EQ(sizeof(vtQueryStruct), 16u);
}

TEST(RecordLayoutTest, ResultStruct) {
  EXPECT_AT(vtResultStruct, handle_id, 0);
  EXPECT_AT(vtResultStruct, bucket_id, 8);
  EXPECT_AT(vtResultStruct, body, 16);
  EXPECT_AT(vtResultStruct, body_size, 24);
  EXPECT_AT(vtResultStruct, return_code, 28);
  EXPECT_AT(vtResultStruct, curl_error_code, 32);
  EXPECT_AT(vtResultStruct, http_return_code, 36);
  EXPECT_AT(vtResultStruct, detail_code, 40);
  EXPECT_AT(vtResultStruct, return_code_name, 48);
  EXPECT_AT(vtResultStruct, error_string, 80);
}

TEST(RecordLayoutTest, HttpRequestInfo) {
  EXPECT_AT(vtHTTPRequestInfo, struct_version, 0);
  EXPECT_AT(vtHTTPRequestInfo, http_method, 4);
  EXPECT_AT(vtHTTPRequestInfo, domain, 8);
  EXPECT_AT(vtHTTPRequestInfo, domain_len, 16);
  EXPECT_AT(vtHTTPRequestInfo, path, 24);
  EXPECT_AT(vtHTTPRequestInfo, path_len, 32);
  EXPECT_AT(vtHTTPRequestInfo, body, 40);
  EXPECT_AT(vtHTTPRequestInfo, body_len, 48);
  EXPECT_AT(vtHTTPRequestInfo, user_agent, 56);
  EXPECT_AT(vtHTTPRequestInfo, user_agent_len, 64);
  EXPECT_AT(vtHTTPRequestInfo, extra_headers, 72);
  EXPECT_AT(vtHTTPRequestInfo, extra_header_count, 80);
  EXPECT_AT(vtHTTPRequestInfo, extra_header_lens, 88);
  EXPECT_EQ(sizeof(vtHTTPRequestInfo), 96u);
}

TEST(RecordLayoutTest, HttpResponseInfo) {
  EXPECT_AT(vtHTTPResponseInfo, struct_version, 0);
  EXPECT_AT(vtHTTPResponseInfo, query_path, 8);
  EXPECT_AT(vtHTTPResponseInfo, query_path_len, 16);
  EXPECT_AT(vtHTTPResponseInfo, caller_status, 20);
  EXPECT_AT(vtHTTPResponseInfo, http_return_code, 24);
  EXPECT_AT(vtHTTPResponseInfo, curl_error_code, 28);
  EXPECT_AT(vtHTTPResponseInfo, cache_max_age, 32);
  EXPECT_AT(vtHTTPResponseInfo, body, 40);
  EXPECT_AT(vtHTTPResponseInfo, body_len, 48);
  EXPECT_EQ(sizeof(vtHTTPResponseInfo), 56u);
}

TEST(RecordLayoutTest, FileKeyStructures) {
  EXPECT_AT(vtFileKeysV1, version, 0);
  EXPECT_AT(vtFileKeysV1, number1, 4);
  EXPECT_AT(vtFileKeysV1, number2, 8);
  EXPECT_AT(vtFileKeysV1, number3, 12);
  EXPECT_AT(vtFileKeysV1, digest1, 16);
  EXPECT_AT(vtFileKeysV1, digest2, 24);
  EXPECT_AT(vtFileKeysV1, engine_name, 32);
  EXPECT_EQ(sizeof(vtFileKeysV1), 40u);

  EXPECT_AT(vtFileKeysV2, version, 0);
  EXPECT_AT(vtFileKeysV2, number1, 4);
  EXPECT_AT(vtFileKeysV2, number2, 8);
  EXPECT_AT(vtFileKeysV2, number3, 12);
  EXPECT_AT(vtFileKeysV2, digest1, 16);
  EXPECT_AT(vtFileKeysV2, digest2, 24);
  EXPECT_AT(vtFileKeysV2, engine_name, 32);
  EXPECT_AT(vtFileKeysV2, digest3, 40);
  EXPECT_AT(vtFileKeysV2, digest4, 48);
  EXPECT_EQ(sizeof(vtFileKeysV2), 56u);

  EXPECT_AT(vtFileKeysV3, version, 0);
  EXPECT_AT(vtFileKeysV3, number1, 4);
  EXPECT_AT(vtFileKeysV3, number2, 8);
  EXPECT_AT(vtFileKeysV3, number3, 12);
  EXPECT_AT(vtFileKeysV3, digest1, 16);
  EXPECT_AT(vtFileKeysV3, digest2, 24);
  EXPECT_AT(vtFileKeysV3, engine_name, 32);
  EXPECT_AT(vtFileKeysV3, digest3, 40);
  EXPECT_AT(vtFileKeysV3, digest4, 48);
  EXPECT_AT(vtFileKeysV3, number4, 56);
  EXPECT_AT(vtFileVXCLDKeysV1, number4, 56);
}

TEST(RecordLayoutTest, BehaviorKeyStructure) {
  EXPECT_AT(vtBehaviorKeysV1, version, 0);
  EXPECT_AT(vtBehaviorKeysV1, number1, 4);
  EXPECT_AT(vtBehaviorKeysV1, number2, 8);
  EXPECT_AT(vtBehaviorKeysV1, digest1, 16);
  EXPECT_AT(vtBehaviorKeysV1, engine_name, 24);
  EXPECT_EQ(sizeof(vtBehaviorKeysV1), 32u);
}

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
