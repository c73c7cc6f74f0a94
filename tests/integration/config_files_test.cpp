// The files and texts a host does not control, through the exported functions:
// a "vantorlib.ini" in the current folder applies only when it can be trusted
// (and never blocks handle creation), and no text with a line break reaches a
// request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/planted_files.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

namespace support = corvane::vantor::support;

using corvane::vantor::support::TempFolder;

// A handle created with `folder` as the current folder.
uint64_t CreateIn(const std::string& folder, uint32_t operation) {
  // The current folder belongs to the whole process, so it is changed only around the creation and
  // then put back for the other tests.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  uint64_t handle = 0;
  // EXPECT rather than ASSERT: an ASSERT would leave the function before the folder is restored,
  // and it cannot be used in a function that returns a value.
  EXPECT_EQ(vtCreateHandle(VTDL_FILE, operation, &handle), VTDL_OK);
  std::filesystem::current_path(previous);
  return handle;
}

TEST(ConfigFilesTest, CurrentFolderIniAppliesOnlyWhenTrusted) {
  for (const support::PlantCase& c : support::PlantCases()) {
    SCOPED_TRACE(c.name);
    TempFolder dir("vt-config-files-");
    // The file has to be in place before CreateIn, which has already left the folder when the
    // setting is read below.
    support::PlantAt(dir.File("vantorlib.ini"), c.plant, "[VTDL_FILE]\nVerifyPeer=0\n");
    const uint64_t handle = CreateIn(dir.path().string(), VTDL_QUERY);
    int32_t verify = -1;
    EXPECT_EQ(vtGetConfigInteger(handle, VTDL_CONFIG_KEY_VERIFY_PEER, &verify), VTDL_OK);
    // A set c.why marks a file that must be ignored, so verify stays at its default of 1.
    // Otherwise the planted VerifyPeer=0 applies. The starting value of -1 matches neither.
    EXPECT_EQ(verify, c.why ? 1 : 0);
    // A value taken from a trusted file is locked against the host, so setting it to 1 is refused.
    // When the file was ignored, the same call succeeds.
    EXPECT_EQ(vtSetConfigInteger(handle, VTDL_CONFIG_KEY_VERIFY_PEER, 1),
              c.why ? VTDL_OK : VTDL_ACCESS_CONST_ERROR);
    EXPECT_EQ(vtDeleteHandle(handle), VTDL_OK);
  }
}

TEST(ConfigFilesTest, LineBreaksNeverReachARequest) {
  TempFolder dir("vt-config-texts-");
  const uint64_t handle = CreateIn(dir.path().string(), VTDL_NO_SOCKET);
  const std::wstring data = dir.Wide();
  ASSERT_EQ(vtSetConfigString(handle, VTDL_CONFIG_KEY_DATA_PATH, data.c_str()), VTDL_OK);
  const uint32_t wire_keys[] = {
      VTDL_CONFIG_KEY_SERVER_HOST,
      VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST,
      VTDL_CONFIG_KEY_TENANT_ID,
      VTDL_CONFIG_KEY_CLP_ID,
      VTDL_CONFIG_KEY_PROXY,
      VTDL_CONFIG_KEY_PROXY_USERNAME,
      VTDL_CONFIG_KEY_PROXY_PASSWORD,
      VTDL_CONFIG_KEY_PRODUCT_USER_AGENT,
      VTDL_CONFIG_KEY_PRODUCT_NAME,
      VTDL_CONFIG_KEY_PRODUCT_VERSION,
      VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER,
      VTDL_CONFIG_KEY_SERVER_GUID,
      VTDL_CONFIG_KEY_CLIENT_GUID,
  };
  for (const uint32_t key : wire_keys) {
    // A pair in the middle, a lone line feed at the end and a lone carriage return at the start:
    // either character is enough, wherever it stands.
    for (const wchar_t* text : {L"x\r\nX-Injected: 1", L"x\n", L"\rx"}) {
      EXPECT_EQ(vtSetConfigString(handle, key, text), VTDL_INVALID_PARAM) << "key " << key;
    }
  }
  ASSERT_EQ(vtSetConfigString(handle, VTDL_CONFIG_KEY_SERVER_HOST, L"query.example.test"), VTDL_OK);
  ASSERT_EQ(vtStartService(handle), VTDL_OK);

  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, handle};
  const uint8_t digest[VTDL_DIGEST_SIZE] = {1, 2, 3};
  vtFileKeysV1 keys{};
  keys.version = VTDL_FILE_KEYS_VERSION_1;
  keys.digest1 = digest;
  const uint8_t input[1] = {7};
  // The engine name travels in the keys of each question, not in the settings, so it needs its own
  // check when the request is composed.
  for (const char* name : {"eng\r\nX-Injected: 1", "eng\n", "\reng"}) {
    keys.engine_name = name;
    vtHTTPRequestInfo* info = nullptr;
    EXPECT_EQ(vtComposeHTTPRequestInfo(&para, &keys, input, sizeof input, &info),
              VTDL_INVALID_PARAM);
    // A refused call leaves info null, so there is nothing to release in this loop.
    EXPECT_EQ(info, nullptr);
  }
  // Only the name changes from the refused calls, so success here shows that the line breaks
  // caused the refusals.
  keys.engine_name = "eng";
  vtHTTPRequestInfo* info = nullptr;
  ASSERT_EQ(vtComposeHTTPRequestInfo(&para, &keys, input, sizeof input, &info), VTDL_OK);
  EXPECT_EQ(vtReleaseRequestInfo(&info), VTDL_OK);
  EXPECT_EQ(vtDeleteHandle(handle), VTDL_OK);
}

}  // namespace
