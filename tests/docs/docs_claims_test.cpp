// Sentences of docs/ that state a behaviour (a status, what an out-parameter
// keeps, a header on the wire, a file mode, a line format), run against the
// library as a host sees it: the sentence must stand in its page, and what it
// says must hold. A false sentence, or one changed without its check, fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "counter_fields.h"
#include "doc_text.h"
#include "fixtures/child_process.h"
#include "fixtures/ref_server.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

namespace fx = corvane::vantor::fixtures;
namespace support = corvane::vantor::support;
using docs_test::ReadText;
using docs_test::Section;
using docs_test::TableRows;

const std::string kDocs = std::string(VANTOR_SOURCE_DIR) + "/docs";

// The page with its lines joined, so that a sentence may wrap anywhere.
std::string Flowing(const std::string& page) {
  std::string out;
  bool space = false;
  for (char c : ReadText(kDocs + "/" + page)) {
    if (c == '\n' || c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

#define EXPECT_SAYS(page, sentence)                          \
  EXPECT_NE(Flowing(page).find(sentence), std::string::npos) \
      << "docs/" << (page) << " no longer says: " << (sentence)

// Behaviour keys, version 0x2001, of one question.
struct BehaviorQuestion {
  uint8_t digest[VTDL_DIGEST_SIZE] = {0x11, 0x22};
  vtBehaviorKeysV1 keys{VTDL_BEHAVIOR_KEYS_VERSION_1, 1, 2, 0, digest, "docs-engine"};
};

TEST(DocsClaims, ASecondCreateOfAPairLeavesTheHandleAsItWas) {
  EXPECT_SAYS("api/vtCreateHandle.md",
              "a second call for the same pair returns `VTDL_ALREADY_INIT` and leaves `*handle` "
              "as it was (a host that set it to 999 still has 999)");
  EXPECT_SAYS("api/vtCreateHandle.md",
              "Written on `VTDL_OK` only; on any other status it keeps "
              "what it held.");
  uint64_t first = 0;
  ASSERT_EQ(vtCreateHandle(VTDL_BEHAVIOR, VTDL_NO_SOCKET, &first), VTDL_OK);
  uint64_t second = 999;
  EXPECT_EQ(vtCreateHandle(VTDL_BEHAVIOR, VTDL_NO_SOCKET, &second), VTDL_ALREADY_INIT);
  EXPECT_EQ(second, 999u);
  EXPECT_SAYS("api/vtCreateHandle.md",
              "`VTDL_INVALID_PARAM`: `handle` is null, or `operation_type` is not 1, 2 or 3.");
  for (uint32_t operation : {0u, 4u}) {
    uint64_t h = 999;
    EXPECT_EQ(vtCreateHandle(VTDL_FILE, operation, &h), VTDL_INVALID_PARAM) << operation;
    EXPECT_EQ(h, 999u);
  }
  EXPECT_EQ(vtCreateHandle(VTDL_FILE, VTDL_QUERY, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtDeleteHandle(first), VTDL_OK);
}

TEST(DocsClaims, AnEmptyServerHostStartsButEveryQuestionFailsWith10006) {
  EXPECT_SAYS("api/vtStartService.md",
              "An empty `ServerHost` is accepted (it may be set while the service runs), but "
              "every question fails with detail code 10006 until it is set");
  EXPECT_SAYS("settings.md",
              "Empty (the default) is accepted by `vtStartService`, which logs a "
              "WARN, but every question then fails with detail code 10006");
  support::TempFolder data("vt-docs-host-");
  uint64_t h = 0;
  ASSERT_EQ(vtCreateHandle(VTDL_BEHAVIOR, VTDL_QUERY, &h), VTDL_OK);
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_DATA_PATH, data.Wide().c_str()), VTDL_OK);
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0), VTDL_OK);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  BehaviorQuestion q;
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, h};
  const uint8_t input[] = "x";
  vtResultStruct* result = nullptr;
  EXPECT_NE(vtQuery(&para, &q.keys, input, 1, &result), VTDL_OK);
  ASSERT_NE(result, nullptr);
  int32_t detail = 0;
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE, &detail), VTDL_OK);
  EXPECT_EQ(detail, 10006);
  vtDeleteResult(result);
  EXPECT_EQ(vtDeleteHandle(h), VTDL_OK);
}

// The body of a composed request is the input's bytes, no terminator added;
// a wide text needs no setlocale (this program never calls it) and goes out
// as UTF-8 in the C locale.
TEST(DocsClaims, InputIsItsBytesAndWideTextNeedsNoLocale) {
  EXPECT_SAYS("integration.md",
              "the request body is exactly the `input_size` bytes at `input` (compressed when "
              "`EnableHttpBodyCompression` is 1). No terminator is added or expected");
  EXPECT_SAYS("integration.md", "the library needs no `setlocale` call");
  EXPECT_SAYS("integration.md", "in the C locale (a host that never called `setlocale`) to UTF-8");
  support::TempFolder data("vt-docs-input-");
  uint64_t h = 0;
  ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &h), VTDL_OK);
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_DATA_PATH, data.Wide().c_str()), VTDL_OK);
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 0), VTDL_OK);
  const std::wstring product = L"Prod\u00fcct \u6f22;1;2;;";
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, product.c_str()), VTDL_OK);
  wchar_t back[64] = L"";
  ASSERT_EQ(vtGetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, back, 64), VTDL_OK);
  EXPECT_EQ(std::wstring(back), product);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  const uint8_t digest[VTDL_DIGEST_SIZE] = {1};
  vtFileKeysV3 keys{};
  keys.version = VTDL_FILE_KEYS_VERSION_3;
  keys.digest1 = digest;
  keys.engine_name = "docs-engine";
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, h};
  const char text[] = "abc";
  vtHTTPRequestInfo* info = nullptr;
  ASSERT_EQ(vtComposeHTTPRequestInfo(&para, &keys, reinterpret_cast<const uint8_t*>(text),
                                     static_cast<uint32_t>(std::strlen(text)), &info),
            VTDL_OK);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->body), info->body_len), "abc");
  EXPECT_EQ(std::string(info->user_agent, info->user_agent_len)
                .rfind("Prod\xc3\xbc"
                       "ct \xe6\xbc\xa2;1;2;;",
                       0),
            0u)
      << info->user_agent;
  vtReleaseRequestInfo(&info);
  EXPECT_EQ(vtDeleteHandle(h), VTDL_OK);
}

// docs/wire.md lists every header of a question with when it is sent: a
// question with every condition on carries all of them, one with every
// condition off only those sent "always", and nothing else either time.
TEST(DocsClaims, EveryHeaderOfAQuestionIsInWire) {
  std::map<std::string, std::string> documented;  // lower-case name -> "Sent" cell
  for (const auto& row : TableRows(Section(ReadText(kDocs + "/wire.md"), "Headers"))) {
    if (row.size() < 3 || row[0] == "Header" || row[0].find("---") != std::string::npos) continue;
    std::string name = docs_test::Plain(row[0]);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    documented[name] = row[1];
  }
  ASSERT_FALSE(documented.empty());
  fx::RefServer server{fx::RefServerOptions{.tls = true}};
  VT_START_OR_SKIP(server);
  const std::string vantor = std::string(VANTOR_BINARY_DIR) + "/tools/vantor";
  support::TempFolder data("vt-docs-wire-");
  struct Run {
    const char* what;
    std::vector<std::string> settings;
    bool all;  // every condition on
  };
  const std::vector<Run> runs = {
      {"every condition on",
       {"EnableHttpBodyCompression=1", "EnableCURLVerbose=1", "OriginServerHost=origin.example"},
       true},
      {"every condition off", {"EnableHttpBodyCompression=0", "EnableCURLVerbose=0"}, false},
  };
  int n = 0;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    ASSERT_TRUE(server.ClearRequests());
    std::vector<std::string> args = {
        vantor,          "query",
        "--digest1",     "00112233445566778899aabbccddeeff0011223" + std::to_string(n++),
        "--engine-name", "docs",
        "--set",         "ServerHost=" + server.host() + ":" + std::to_string(server.port()),
        "--set",         "CaInfoPath=" + server.ca_file(),
        "--set",         "EnableTrueDns=0",
        "--set",         "EnableCache=0",
        "--set",         "DataPath=" + data.path().string()};
    for (const std::string& s : run.settings) {
      args.push_back("--set");
      args.push_back(s);
    }
    const std::string out = data.File("out.txt");
    ASSERT_EQ(fx::RunProgram(args, out), 0) << support::ReadTextFile(out);
    const auto requests = server.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    std::set<std::string> sent, expected;
    for (const auto& [name, value] : requests[0].headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      sent.insert(lower);
      EXPECT_TRUE(documented.count(lower)) << "not in docs/wire.md: " << name << ": " << value;
    }
    for (const auto& [name, when] : documented) {
      if (run.all || when == "always") expected.insert(name);
    }
    EXPECT_EQ(sent, expected);
  }
  EXPECT_SAYS("wire.md", "Not sent: `Expect: 100-continue`.");
}

// refserver's README tells how to make a CA and a certificate: its commands,
// run as they stand, give a server the library trusts.
TEST(DocsClaims, RefserverCertificateStepsGiveATrustedServer) {
  const std::string readme =
      ReadText(std::string(VANTOR_SOURCE_DIR) + "/tools/refserver/README.md");
  // The first sh block after the heading (its comments are lines with "#").
  const size_t heading = readme.find("\n## A certificate for the TLS port\n");
  ASSERT_NE(heading, std::string::npos) << "no certificate section in the README";
  const size_t open = readme.find("```sh\n", heading);
  ASSERT_NE(open, std::string::npos) << "no sh block in the README's certificate section";
  const std::string script = readme.substr(open + 6, readme.find("```", open + 6) - open - 6);
  support::TempFolder dir("vt-docs-pki-");
  dir.Write("make-pki.sh", "set -e\ncd " + dir.path().string() + "\n" + script);
  const std::string out = dir.File("make-pki.txt");
  ASSERT_EQ(fx::RunProgram({"/bin/sh", dir.File("make-pki.sh")}, out), 0)
      << support::ReadTextFile(out);
  fx::RefServer server{fx::RefServerOptions{
      .tls = true, .cert_file = dir.File("server.pem"), .key_file = dir.File("server.key")}};
  VT_START_OR_SKIP(server);
  const std::string asked = dir.File("query.txt");
  EXPECT_EQ(fx::RunProgram({std::string(VANTOR_BINARY_DIR) + "/tools/vantor", "query", "--digest1",
                            "00112233445566778899aabbccddeeff00112233", "--set",
                            "ServerHost=127.0.0.1:" + std::to_string(server.port()), "--set",
                            "CaInfoPath=" + dir.File("ca.pem"), "--set", "EnableTrueDns=0", "--set",
                            "EnableCache=0", "--set", "DataPath=" + dir.path().string()},
                           asked),
            0)
      << support::ReadTextFile(asked);
}

// One text for each counter: the Prometheus help of vantor counters is the
// meaning counters.md gives the field (without its backticks), where the
// page says what a field means in a sentence of its own.
TEST(DocsClaims, CounterHelpTextsAreThoseOfCounters) {
  std::map<std::string, std::string> meaning;
  for (const auto& row : TableRows(Section(ReadText(kDocs + "/counters.md"), "The block"))) {
    if (row.size() < 4) continue;
    std::string text = row[3];
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    meaning[docs_test::Plain(row[1])] = text;
  }
  bool hit_ratio_base = false;
  for (const vantor_tool::Field& f : vantor_tool::kFields) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(meaning.count(f.name)) << "no row in counters.md";
    const std::string& text = meaning[f.name];
    const bool sentence = !text.empty() && std::isupper(static_cast<unsigned char>(text[0]));
    if (std::string(f.name) == "hit_ratio_base") {
      hit_ratio_base = true;
      EXPECT_TRUE(sentence) << text;
    }
    if (sentence) {
      EXPECT_EQ(text, f.help);
    }
  }
  EXPECT_TRUE(hit_ratio_base);
}

// The folder of node_exporter's textfile collector is the same in the help
// of vantor counters, in docs/vantor.md and in the exporter service.
TEST(DocsClaims, TheTextfileFolderIsOneFolder) {
  const std::string folder = "/var/lib/prometheus/node-exporter";
  support::TempFolder dir("vt-docs-help-");
  const std::string out = dir.File("help.txt");
  ASSERT_EQ(
      fx::RunProgram({std::string(VANTOR_BINARY_DIR) + "/tools/vantor", "help", "counters"}, out),
      0);
  const std::string help = support::ReadTextFile(out);
  EXPECT_NE(help.find("--output " + folder + "/vantorlib.prom"), std::string::npos) << help;
  const std::string service =
      ReadText(std::string(VANTOR_SOURCE_DIR) + "/tools/systemd/vantor-counters@.service");
  EXPECT_NE(service.find("--output " + folder + "/vantorlib-%i.prom"), std::string::npos);
  // Every textfile folder the page names is that one.
  const std::string page = ReadText(kDocs + "/vantor.md");
  size_t named = 0;
  for (size_t at = page.find("/var/lib/"); at != std::string::npos;
       at = page.find("/var/lib/", at + 1)) {
    const std::string path = page.substr(at, page.find_first_of(" `\n)", at) - at);
    if (path.find("prometheus") == std::string::npos && path.find("node") == std::string::npos)
      continue;
    EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    ++named;
  }
  EXPECT_GT(named, 0u);
}

}  // namespace
