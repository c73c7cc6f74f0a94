// The vantor command-line host against refserver: what it prints and the
// exit codes a script relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/child_process.h"
#include "fixtures/loopback_net.h"
#include "fixtures/ref_server.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

namespace fx = corvane::vantor::fixtures;
namespace support = corvane::vantor::support;
using Json = nlohmann::json;

#ifdef _WIN32
// Added only where the file itself is looked up or copied; the runs are given the path without it.
constexpr const char* kProgramSuffix = ".exe";
// The name the tool must print when it cannot load the library.
constexpr const char* kLibraryFile = "vantorlib.dll";
#else
constexpr const char* kProgramSuffix = "";
constexpr const char* kLibraryFile = "libvantorlib.so.1";
#endif

// The lines of the output that are JSON objects, parsed.
std::vector<Json> JsonLines(const std::string& output) {
  std::vector<Json> objects;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // The output holds stdout and stderr together, so lines that do not begin with a brace are
    // passed over. One that does but is not valid JSON makes the parser throw, which fails the
    // test.
    if (!line.empty() && line[0] == '{') objects.push_back(Json::parse(line));
  }
  return objects;
}

// Binary mode keeps carriage returns and zero bytes as they are in the file. A file that cannot be
// opened gives an empty string, so callers have to check what they got.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so a program started next reads
  // the whole file. Truncation matters where a shorter content replaces a longer one under the
  // same name.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Expects only characters of the alphabet, with padding at the end; decoding stops at the first
// '='.
std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(kAlphabet.find(c));
    // Each character adds six bits, and a byte is taken from the top of the unread ones once there
    // are eight. For "AAH+" the count goes 6, 12, 10, 8: nothing is written at first, then 00 with
    // 4 bits left, 01 with 2 left, and FE with none left.
    if ((count += 6) >= 8) out += static_cast<char>(bits >> (count -= 8) & 0xFF);
  }
  return out;
}

// The code stays -1 until a run has set it, so a result that was never filled in does not look
// like success.
struct ToolRun {
  int code = -1;
  std::string output;  // stdout and stderr together
};

// Each test has its own folder and its own server object. A test that needs the server starts it
// with VT_START_OR_SKIP; the others leave it alone.
class VantorCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A build without the tool skips these tests instead of failing each one.
    if (!std::filesystem::exists(binary_ + kProgramSuffix))
      GTEST_SKIP() << "no vantor tool at " << binary_ << kProgramSuffix;
  }

  // The tool of this build, run on this side (vantor.exe in a Windows test
  // program); its output as printed, line ends as on Linux.
  ToolRun Vantor(std::vector<std::string> args) {
    // The arguments are taken by value, so the program's path can be put in front without changing
    // the caller's list.
    args.insert(args.begin(), binary_);
    ToolRun run;
    // Numbered, so the outputs of several runs in one test lie side by side and none overwrites
    // another.
    const std::string out = dir_.File("out-" + std::to_string(runs_++) + ".txt");
    run.code = fx::RunBuiltProgram(args, out, std::chrono::seconds(60));
    run.output = support::ReadPrintedText(out);
    return run;
  }

  // The settings that point a handle at `host` with the test CA.
  std::vector<std::string> ServerArgs(const std::string& host) const {
    // The server speaks TLS with a certificate of the test CA, so the tool needs that CA file. The
    // data path keeps what the library writes inside the test's folder.
    return {"--set", "ServerHost=" + host, "--set", "CaInfoPath=" + server_.ca_file(),
            "--set", "EnableTrueDns=0",    "--set", "DataPath=" + dir_.path().string(),
            "--set", "TaskTimeout=10000"};
  }
  std::string host() const { return server_.host() + ":" + std::to_string(server_.port()); }

  // The parameter named host hides the member function host(), so the caller chooses the address:
  // the running server or a closed port.
  std::vector<std::string> Query(const std::string& digest, const std::string& host,
                                 std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"query",         "--engine",   "file",   "--digest1", digest,
                                     "--engine-name", "cli-engine", "--data", "cli input"};
    for (const auto& a : ServerArgs(host)) args.push_back(a);
    // The extra arguments come after the common settings. A test can therefore give DataPath a
    // second time and have its own value used, as CacheFileInspection does.
    for (auto& a : extra) args.push_back(std::move(a));
    return args;
  }

  std::string binary_ = std::string(VANTOR_BINARY_DIR) + "/tools/vantor";
  support::TempFolder dir_{"vt-cli-"};
  // TLS is on, which is why ServerArgs passes the CA file along.
  fx::RefServer server_{fx::RefServerOptions{.tls = true}};
  int runs_ = 0;
};

TEST_F(VantorCliTest, VersionMatchesTheLibrary) {
  char version[32] = "";
  ASSERT_EQ(vtGetVersion(version, sizeof version), VTDL_OK);
  const ToolRun run = Vantor({"version"});
  EXPECT_EQ(run.code, 0);
  // Compared as a whole: this subcommand prints the library's line and nothing else, while
  // --version prints the tool's line before it.
  EXPECT_EQ(run.output, std::string("vantorlib ") + version + "\n");
}

TEST_F(VantorCliTest, QueryPrintsTheOutcome) {
  VT_START_OR_SKIP(server_);
  const std::string ok_digest = "00112233445566778899aabbccddeeff00112233";
  const std::string error_digest = "ffeeddccbbaa99887766554433221100ffeeddcc";
  // The rule names only the start of the path. The request goes on after the digest, as the check
  // on the recorded path below shows.
  ASSERT_TRUE(server_.AddRule({.path = "/vnr/file/v3/" + ok_digest, .body = "verdict=clean"}));
  ASSERT_TRUE(
      server_.AddRule({.path = "/vnr/file/v3/" + error_digest, .status = 503, .body = "busy"}));
  // A port with no listener, so the third case fails at connecting; 0 would mean that none was
  // found.
  const uint16_t closed_port = fx::FreeTcpPort();
  ASSERT_NE(closed_port, 0);

  struct Case {
    std::string digest;
    std::string host;
    int code;
    // Each text is searched for on its own, so neither their order nor other output between them
    // matters.
    std::vector<std::string> lines;
  };
  // The detail code depends on where the question failed: for an HTTP error it is the status, 503,
  // and for a transport error it is 10000 plus curl's code, so 7, a failed connection, gives
  // 10007. The body of the 503 is still printed, though the exit code is 1.
  const std::vector<Case> cases = {
      {ok_digest,
       host(),
       0,
       {"status: VTDL_OK (0)\n", "http status: 200\n", "detail code: 0\n", "curl code: 0\n",
        "body (13 bytes): verdict=clean\n"}},
      {error_digest,
       host(),
       1,
       {"status: VTDL_SERVER_ERROR (18)\n", "http status: 503\n", "detail code: 503\n",
        "body (4 bytes): busy\n"}},
      {ok_digest,
       "127.0.0.1:" + std::to_string(closed_port),
       1,
       {"status: VTDL_NETWORK_ERROR (17)\n", "http status: 0\n", "detail code: 10007\n",
        "curl code: 7\n", "error: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const ToolRun run = Vantor(Query(c.digest, c.host));
    EXPECT_EQ(run.code, c.code) << run.output;
    for (const std::string& line : c.lines) {
      EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    }
  }
  // The first two reached the server; the path carries the digest.
  const auto seen = server_.requests();
  // One request for each of the first two cases, so the 503 was not asked again, and the closed
  // port left no trace here.
  ASSERT_EQ(seen.size(), 2u);
  // The digest is followed by the keys that the command line did not give, as zeros and empty
  // parts.
  EXPECT_EQ(seen[0].path, "/vnr/file/v3/" + ok_digest + "/0/0/0/0//");
  EXPECT_EQ(seen[0].body, "cli input");
}

TEST_F(VantorCliTest, ConcurrentQuestionsShareOneRequest) {
  VT_START_OR_SKIP(server_);
  const std::string digest = "0123456789abcdef0123456789abcdef01234567";
  // The answer is held back for 500 ms, so the other threads ask while the first request is still
  // under way.
  ASSERT_TRUE(server_.AddRule(
      {.path = "/vnr/file/v3/" + digest, .body = "shared", .max_age = 60, .delay_ms = 500}));
  const ToolRun run = Vantor(Query(digest, host(), {"--threads", "20"}));
  EXPECT_EQ(run.code, 0) << run.output;
  // Equal outcomes are counted on one line, so x20 says that all twenty threads got the same
  // answer.
  EXPECT_NE(run.output.find("20 concurrent questions:\n  VTDL_OK http 200 x20\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(VantorCliTest, ProbeAndBadArguments) {
  VT_START_OR_SKIP(server_);
  ToolRun run =
      Vantor({"probe", "--engine", "file", "--timeout", "5000", "--set", "ServerHost=" + host(),
              "--set", "CaInfoPath=" + server_.ca_file(), "--set", "EnableTrueDns=0"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("status: VTDL_OK (0)\nhttp status: 200\n"), std::string::npos)
      << run.output;
  const auto seen = server_.requests();
  // Counted before the bad command lines are run, as the base for the last check of this test.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/vnr/file/v2/chksvr");

  // Two hex digits are too short for a digest, and the tool answers with the usage code 2.
  run = Vantor({"query", "--digest1", "12"});
  EXPECT_EQ(run.code, 2) << run.output;
  run = Vantor({"query", "--no-such-option"});
  EXPECT_EQ(run.code, 2) << run.output;
  // The digest of 40 digits is well formed here, so the unknown setting is the only thing wrong.
  // The exit code is only required not to be 0.
  run = Vantor({"query", "--set", "NoSuchSetting=1", "--digest1", std::string(40, '0')});
  EXPECT_NE(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("unknown setting NoSuchSetting"), std::string::npos) << run.output;
  // Still the probe's request alone: none of the three refused command lines reached the server.
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace

namespace {

// The three exit codes that need no server: 0 for help, 2 for a wrong command line, 3 for a file
// that cannot be read.
TEST_F(VantorCliTest, HelpAndUsageExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    // A part of the output that tells this message from the others; the rest of the wording is
    // free to change.
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Exit codes:\n  0  the answer was OK"},
      {{"-h"}, 0, "cache "},
      {{"help"}, 0, "Subcommands:"},
      {{"help", "query"}, 0, "Example:\n  vantor query"},
      {{"query", "--help"}, 0, "--digest1"},
      {{"help", "cache", "verify"}, 0, "vantor cache verify"},
      {{"counters", "-h"}, 0, "--format prometheus"},
      {{"--version"}, 0, "vantor " VANTORLIB_VERSION "\nvantorlib "},
      {{}, 2, "Usage:"},
      {{"nosuch"}, 2, "nosuch"},
      {{"help", "nosuch"}, 2, "no command nosuch"},
      {{"query", "--repeat", "0"}, 2, "--repeat"},
      {{"query", "--data", "x", "--input", "-"}, 2, "excludes"},
      {{"counters", "--count", "3"}, 2, "--count needs --interval"},
      {{"counters", "--format", "xml"}, 2, "xml"},
      {{"counters", "--format", "prometheus", "--interval", "1"}, 2, "needs --output FILE"},
      {{"counters", "--output", dir_.File("x.prom")}, 2, "add --format prometheus"},
      {{"counters", "--format", "prometheus", "--json"}, 2, "exclude each other"},
      {{"cache", "verify"}, 2, "FILE is required"},
      {{"cache"}, 2, "subcommand"},
      {{"query", "--input", dir_.File("no-such-input")}, 3, "cannot read"},
      {{"cache", "stats", dir_.File("no-such-cache.dat")}, 3, "cannot open"},
  };
  for (const Case& c : cases) {
    // The first and last words name the case. The check for an empty list comes first because
    // front() and back() need at least one element.
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front() + " " + c.args.back());
    const ToolRun run = Vantor(c.args);
    EXPECT_EQ(run.code, c.code) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
  }
}

// The manual page and the bash completion are made from the --help texts:
// every option each command's help lists is in the page, with its text, and
// the completion offers the commands, options and values the help names.
TEST_F(VantorCliTest, ManualAndCompletionComeFromTheHelp) {
#ifdef _WIN32
  GTEST_SKIP() << "the manual page and the bash completion are the Linux packages' only";
#endif
  const ToolRun man = Vantor({"help", "--man"});
  ASSERT_EQ(man.code, 0) << man.output;
  // The page as text: roff's escapes undone.
  std::string page;
  // Undoes three escapes: a backslash before '-' or 'e' stands for a dash or a backslash, and one
  // before '&' for nothing at all. So "\-\-digest1" in the page becomes "--digest1". The extra
  // step of i passes over the escape's second character.
  for (size_t i = 0; i < man.output.size(); ++i) {
    if (man.output.compare(i, 2, "\\-") == 0) {
      page += '-';
      ++i;
    } else if (man.output.compare(i, 2, "\\e") == 0) {
      page += '\\';
      ++i;
    } else if (man.output.compare(i, 2, "\\&") == 0) {
      ++i;
    } else {
      page += man.output[i];
    }
  }
  // This list is kept by hand: a new subcommand is compared with the page only after it is added
  // here.
  const std::vector<std::vector<std::string>> commands = {
      {"version"},  {"config"},         {"query"},           {"probe"},        {"compose"},
      {"counters"}, {"cache", "stats"}, {"cache", "verify"}, {"cache", "dump"}};
  for (const auto& command : commands) {
    std::vector<std::string> args = {"help"};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun help = Vantor(args);
    ASSERT_EQ(help.code, 0) << help.output;
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
      // "  --name TYPE   text": the option and the start of its text.
      const size_t dash = line.find("--");
      // Only lines that begin with exactly two spaces and an option count; headings and deeper
      // continuation lines are passed over. Any line that mentions --help is left out as well.
      if (line.rfind("  --", 0) != 0 || dash != 2 || line.find("--help") != std::string::npos)
        continue;
      // In "  --engine NAME   text" the next space is at 10, so 8 characters from 2 on give
      // "--engine". Where the option ends the line, find returns npos and substr takes the rest.
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      // The text starts after the first run of two or more spaces behind the option. In the same
      // example that run begins at 15 and the text at 18. Without such a run both searches give
      // npos, and only the option's name is checked.
      const size_t text = line.find_first_not_of(' ', line.find("  ", 2));
      SCOPED_TRACE(command.back() + " " + name);
      EXPECT_NE(page.find(".B " + name), std::string::npos);
      if (text != std::string::npos) {
        // At most 30 characters are compared, so a difference further along the line is not
        // noticed here.
        EXPECT_NE(page.find(line.substr(text, 30)), std::string::npos);
      }
    }
  }
  // Two are roff section headings; the last is only a file name that the page has to mention.
  for (const char* section : {".SH \"EXIT STATUS\"", ".SH FILES", "vantorlib.ini"})
    EXPECT_NE(page.find(section), std::string::npos) << section;

  const ToolRun script = Vantor({"help", "--bash-completion"});
  ASSERT_EQ(script.code, 0) << script.output;
  // Saved as a file because the script assembled below loads it with source.
  WriteBytes(dir_.File("vantor.bash"), script.output);
  struct Completion {
    std::string words;  // the command line so far, the last word being completed
    // What the completion offers, joined by spaces. The comparison is exact, so the order counts
    // too.
    std::string offered;
  };
  // The quoted empty word stands for a cursor after a space, where every value of the option is
  // offered. The other cases complete a word already begun.
  const std::vector<Completion> completions = {
      {"vantor co", "config compose counters"}, {"vantor cache v", "verify"},
      {"vantor cache verify --s", "--strict"},  {"vantor counters --format ''", "text prometheus"},
      {"vantor query --engine b", "behavior"},  {"vantor counters --o", "--output"},
  };
  std::string program = "source " + dir_.File("vantor.bash") + "\n";
  for (const Completion& c : completions) {
    // Sets by hand the variables that bash fills when Tab is pressed. COMP_CWORD is the index of
    // the last word: 2 for "vantor cache v". Each case prints one line, blank if nothing is
    // offered, so the lines stay in step with the cases.
    program += "COMP_WORDS=(" + c.words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vantor; " +
               "echo \"${COMPREPLY[*]}\"\n";
  }
  WriteBytes(dir_.File("complete.sh"), program);
  const std::string out = dir_.File("complete.txt");
  ASSERT_EQ(fx::RunProgram({"/bin/bash", dir_.File("complete.sh")}, out), 0)
      << support::ReadTextFile(out);
  std::istringstream offered(support::ReadTextFile(out));
  for (const Completion& c : completions) {
    std::string line;
    // Read in the order the cases were written into the script.
    std::getline(offered, line);
    EXPECT_EQ(line, c.offered) << c.words;
  }
}

TEST_F(VantorCliTest, WithoutTheLibraryTheToolSaysSo) {
  // A copy of the tool with no library beside it or in its ../.
  const std::string bin = dir_.File("bin");
  std::filesystem::create_directory(bin);
  // Only the program is copied, so it has no library where it looks for one. The file operation
  // needs the suffix; the run below does not.
  std::filesystem::copy_file(binary_ + kProgramSuffix, bin + "/vantor" + kProgramSuffix);
  std::vector<std::string> args = {bin + "/vantor", "version"};
  const std::string out = dir_.File("nolib.txt");
  EXPECT_EQ(fx::RunBuiltProgram(args, out), 3);
  // Read before the next run, which writes to the same output file.
  EXPECT_NE(support::ReadPrintedText(out).find(std::string("cannot load ") + kLibraryFile),
            std::string::npos)
      << support::ReadPrintedText(out);
  // Help for a subcommand must work even when the library cannot be loaded.
  args = {bin + "/vantor", "query", "--help"};
  EXPECT_EQ(fx::RunBuiltProgram(args, out), 0) << support::ReadPrintedText(out);
}

TEST_F(VantorCliTest, JsonResults) {
  VT_START_OR_SKIP(server_);
  const std::string text_digest = "00112233445566778899aabbccddeeff00112233";
  ASSERT_TRUE(server_.AddRule({.path = "/vnr/file/v3/" + text_digest, .body = "verdict=clean"}));

  // Two questions in one run, so the output must be two objects on a line each, not one list.
  ToolRun run = Vantor(Query(text_digest, host(), {"--json", "--repeat", "2"}));
  EXPECT_EQ(run.code, 0) << run.output;
  std::vector<Json> lines = JsonLines(run.output);
  ASSERT_EQ(lines.size(), 2u) << run.output;
  for (const Json& j : lines) {
    EXPECT_EQ(j["status"], "VTDL_OK");
    EXPECT_EQ(j["status_value"], 0);
    EXPECT_EQ(j["http_status"], 200);
    EXPECT_EQ(j["detail_code"], 0);
    EXPECT_EQ(j["transport_code"], 0);
    EXPECT_EQ(j["error"], "");
    EXPECT_EQ(j["body"], "verdict=clean");
    EXPECT_EQ(j["body_encoding"], "text");
    EXPECT_EQ(j["body_size"], 13);
    EXPECT_GE(j["timings"]["total_seconds"].get<double>(), 0.0);
  }
  // Questions are numbered from 1.
  EXPECT_EQ(lines[1]["question"], 2);

  // A body is text only when it is printable UTF-8; otherwise base64.
  const struct {
    const char* digest;
    // A std::string because the first body begins with a zero byte, at which a plain C string
    // would end. Its length is given as 12: four raw bytes and the eight of " verdict".
    std::string body;
    // Valid UTF-8 with a newline stays text. Base64 is expected for an overlong form, an encoded
    // surrogate, a character cut after two of its three bytes, and an escape character, which is
    // valid UTF-8 but not printable.
    const char* encoding;
  } bodies[] = {
      {"0123456789abcdef0123456789abcdef01234567", std::string("\x00\x01\xfe\xff verdict", 12),
       "base64"},
      {"1123456789abcdef0123456789abcdef01234567",
       "gr\xc3\xb6\xc3\x9f"
       "e \xe2\x9c\x93\n",
       "text"},
      {"2123456789abcdef0123456789abcdef01234567", "overlong \xc0\xaf", "base64"},
      {"3123456789abcdef0123456789abcdef01234567", "surrogate \xed\xa0\x80", "base64"},
      {"4123456789abcdef0123456789abcdef01234567", "cut \xe2\x9c", "base64"},
      {"5123456789abcdef0123456789abcdef01234567", "escape \x1b[0m", "base64"},
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.body);
    // The digests differ in their first digit, so each body has a rule of its own.
    ASSERT_TRUE(server_.AddRule({.path = std::string("/vnr/file/v3/") + b.digest, .body = b.body}));
    run = Vantor(Query(b.digest, host(), {"--json"}));
    lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0]["body_encoding"], b.encoding);
    const std::string body = lines[0]["body"];
    // The encoding is wrapped in a std::string so that the contents are compared and not two
    // pointers. Base64 is decoded first, so in both forms the exact bytes the server sent are
    // compared.
    EXPECT_EQ(b.encoding == std::string("text") ? body : DecodeBase64(body), b.body);
  }

  const uint16_t closed_port = fx::FreeTcpPort();
  // The same digest was answered a moment ago, but this run has no server to reach, so the object
  // must describe a transport failure.
  run = Vantor(Query(text_digest, "127.0.0.1:" + std::to_string(closed_port), {"--json"}));
  EXPECT_EQ(run.code, 1) << run.output;
  lines = JsonLines(run.output);
  ASSERT_EQ(lines.size(), 1u) << run.output;
  EXPECT_EQ(lines[0]["status"], "VTDL_NETWORK_ERROR");
  // Compared with the header's constant, so the printed number and the name above cannot drift
  // apart.
  EXPECT_EQ(lines[0]["status_value"], VTDL_NETWORK_ERROR);
  EXPECT_EQ(lines[0]["transport_code"], 7);
  EXPECT_EQ(lines[0]["detail_code"], 10007);
  EXPECT_NE(lines[0]["error"], "");

  // Every other command prints its result as one object too. The cache file
  // of a handle stays inside the test's folder.
  const std::string data_path = "DataPath=" + dir_.path().string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"version", "--json"},
           {"config", "--json", "--set", "ThreadCount=3", "--set", data_path},
           {"probe", "--json", "--set", "ServerHost=" + host(), "--set",
            "CaInfoPath=" + server_.ca_file(), "--set", "EnableTrueDns=0", "--set", data_path},
           {"compose", "--json", "--digest1", text_digest, "--data", "xyz", "--set", data_path}}) {
    run = Vantor(args);
    EXPECT_EQ(run.code, 0) << run.output;
    lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    // The object names the subcommand that produced it, which is the first argument here.
    EXPECT_EQ(lines[0]["command"], args[0]);
    EXPECT_EQ(lines[0]["status"], "VTDL_OK");
  }
  // The value has to be a JSON number: the string "3" would not equal 3. Taking element 0 relies
  // on the loop above, where the same command printed one object.
  EXPECT_EQ(JsonLines(Vantor({"config", "--json", "--set", "ThreadCount=3", "--set", data_path})
                          .output)[0]["settings"]["ThreadCount"]["value"],
            3);
}

TEST_F(VantorCliTest, CountersInThePrometheusFormatAndAtAnInterval) {
  // The block lives while a process uses it: this one holds a handle with
  // counters on (read from the INI in the current folder at creation). Other
  // tests may use the same block at once, so only the form is checked here;
  // the values are checked in query_counters_test.
  ASSERT_TRUE(
      support::WriteTextFile(dir_.File("vantorlib.ini"), "[VTDL_FILE]\nEnablePerfCounter=1\n"));
  // The current folder belongs to the whole process, so it is changed only around the creation and
  // put back before the result is asserted. A failed creation then does not leave later tests in
  // this folder.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  uint64_t handle = 0;
  const int32_t created = vtCreateHandle(VTDL_FILE, VTDL_QUERY, &handle);
  std::filesystem::current_path(previous);
  ASSERT_EQ(created, VTDL_OK);
  // The cache file written at the handle's end stays inside the folder.
  ASSERT_EQ(vtSetConfigString(handle, VTDL_CONFIG_KEY_DATA_PATH, dir_.Wide().c_str()), VTDL_OK);

  const ToolRun run = Vantor({"counters", "--engine", "file", "--format", "prometheus"});
  ASSERT_EQ(run.code, 0) << run.output;
  // Parsed back: every sample has HELP and TYPE lines before it, the names
  // follow the conventions, and the values are numbers.
  std::map<std::string, std::string> types;
  // Filled as the lines are read; a name that is already there means a repeated sample.
  std::map<std::string, double> samples;
  std::set<std::string> helped;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, name, rest;
    words >> first;
    if (first == "#") {
      std::string kind;
      // In a line such as "# TYPE name gauge" rest is the type; in a HELP line it is the first
      // word of the text, enough to show that the text is not empty.
      words >> kind >> name >> rest;
      ASSERT_TRUE(kind == "HELP" || kind == "TYPE") << line;
      ASSERT_FALSE(rest.empty()) << line;
      if (kind == "HELP") {
        helped.insert(name);
      } else {
        types[name] = rest;
      }
      continue;
    }
    // A sample is the name, its labels in braces, a space and the value.
    const size_t brace = first.find('{');
    ASSERT_NE(brace, std::string::npos) << line;
    name = first.substr(0, brace);
    // The compared start is exactly 22 characters long; the owner's value after it is left open.
    EXPECT_EQ(first.substr(brace, 22), "{engine=\"file\",owner=\"") << line;
    // The name and labels were read as one word, so a space in the owner's value would cut the
    // word short and fail here.
    EXPECT_EQ(first.substr(first.size() - 2), "\"}") << line;
    EXPECT_EQ(name.rfind("vantorlib_", 0), 0u) << line;
    ASSERT_TRUE(helped.count(name) && types.count(name)) << "no HELP or TYPE before " << line;
    // Holds in both directions: a counter's name ends in _total, and no other type's name does.
    // The length is tested first because substr would throw on a name shorter than the ending.
    EXPECT_EQ(types[name] == "counter", name.size() > 6 && name.substr(name.size() - 6) == "_total")
        << line;
    EXPECT_FALSE(samples.count(name)) << "repeated " << line;
    words >> rest;
    size_t used = 0;
    samples[name] = std::stod(rest, &used);
    // stod stops at the first character that does not belong to a number, so a value such as "12x"
    // is caught by the count of characters used.
    EXPECT_EQ(used, rest.size()) << line;
  }
  // Each sample had its type and came once, so equal sizes mean that no declared metric lacks a
  // sample.
  EXPECT_EQ(samples.size(), types.size());
  EXPECT_TRUE(samples.count("vantorlib_queries_total")) << run.output;
  // Indexing a map inserts a missing name, so this has to come after the sizes are compared.
  EXPECT_EQ(types["vantorlib_cache_entries"], "gauge");

  // At an interval into a file, replaced each time: the same exposition, its
  // lines ended by LF alone on every system, as the format has them.
  const std::string prom = dir_.File("vantorlib.prom");
  const ToolRun exported = Vantor({"counters", "--engine", "file", "--format", "prometheus",
                                   "--interval", "0.05", "--count", "2", "--output", prom});
  ASSERT_EQ(exported.code, 0) << exported.output;
  // Read as raw bytes, because the reader used for printed output evens out line ends and would
  // hide a carriage return.
  const std::string written = ReadBytes(prom);
  EXPECT_EQ(written.find('\r'), std::string::npos);
  // Line by line without the values, which other processes may change.
  const auto form = [](const std::string& text) {
    std::vector<std::string> kept;
    std::istringstream in(text);
    // HELP and TYPE lines are kept whole, and a sample is cut at its last space, which leaves its
    // name and labels.
    for (std::string line; std::getline(in, line);)
      kept.push_back(line.rfind("# ", 0) == 0 ? line : line.substr(0, line.rfind(' ')));
    return kept;
  };
  EXPECT_EQ(form(written), form(run.output)) << written;

  ToolRun sampled = Vantor({"counters", "--interval", "0.05", "--count", "2"});
  EXPECT_EQ(sampled.code, 0) << sampled.output;
  std::istringstream lines(sampled.output);
  std::string header, first, second, extra;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  // A header and two samples are all of the output; a repeated header would be a fourth line.
  EXPECT_FALSE(std::getline(lines, extra)) << sampled.output;
  EXPECT_NE(header.find("qry/s"), std::string::npos) << sampled.output;
  EXPECT_NE(header.find("entries"), std::string::npos) << sampled.output;

  sampled = Vantor({"counters", "--interval", "0.05", "--count", "2", "--json"});
  const std::vector<Json> objects = JsonLines(sampled.output);
  ASSERT_EQ(objects.size(), 2u) << sampled.output;
  // Samples are numbered from 1, as the questions of a query are.
  EXPECT_EQ(objects[1]["sample"], 2);
  EXPECT_TRUE(objects[0]["per_second"].contains("query_count"));
  EXPECT_TRUE(objects[0]["gauges"].contains("cache_entries"));
  // Kept until here because the block has to outlive all the tool runs above.
  vtDeleteHandle(handle);
}

TEST_F(VantorCliTest, CacheFileInspection) {
  VT_START_OR_SKIP(server_);
  const std::string digest = "00112233445566778899aabbccddeeff00112233";
  ASSERT_TRUE(
      server_.AddRule({.path = "/vnr/file/v3/" + digest, .body = "verdict=clean", .max_age = 600}));
  // The run both asks and ends, and at its end the library writes the cache file that the rest of
  // the test takes apart.
  ASSERT_EQ(Vantor(Query(digest, host(), {"--set", "EnableCache=1"})).code, 0);
  const std::string good = dir_.File("vnr_file_cache.dat");
  const std::string bytes = ReadBytes(good);
  // The header alone is 12 bytes, so a longer file is needed for an entry to be in it.
  ASSERT_GT(bytes.size(), 12u) << "the library wrote no cache file";

  ToolRun run = Vantor({"cache", "stats", good});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("entries: 1\n"), std::string::npos) << run.output;
  // The rule's max_age of 600 seconds lies within the hour.
  EXPECT_NE(run.output.find("expire within an hour: 1\n"), std::string::npos) << run.output;
  run = Vantor({"cache", "dump", "--json", good});
  EXPECT_EQ(run.code, 0) << run.output;
  std::vector<Json> entries = JsonLines(run.output);
  ASSERT_EQ(entries.size(), 1u) << run.output;
  EXPECT_NE(entries[0]["key"].get<std::string>().find(digest), std::string::npos) << run.output;
  EXPECT_EQ(entries[0]["value"], "verdict=clean");
  EXPECT_EQ(entries[0]["value_size"], 13);
  EXPECT_EQ(entries[0]["expiry"].get<std::string>().back(), 'Z');

  std::string flipped_value = bytes;
  // The expiry takes the last eight bytes, so the ninth from the end belongs to the value.
  flipped_value[bytes.size() - 9] ^= 0x10;  // in the value, just before the expiry
  std::string flipped_checksum = bytes;
  // Byte 5 lies in the header's checksum and byte 8, changed below, in its entry count; the length
  // comes first, at byte 0.
  flipped_checksum[5] ^= 0x01;
  std::string flipped_count = bytes;
  flipped_count[8] ^= 0x40;
  struct Case {
    const char* what;
    std::string contents;
    int code;
    std::string text;
  };
  std::string appended = bytes + '\xff';
  // One more byte in the file, so one more in the length. The checksum is left as it was, so the
  // file is refused for that, while the last case keeps the old length and only earns a warning.
  appended[0] = static_cast<char>(appended[0] + 1);  // the header's length fixed
  // verify judges a file as the library reads it: exit 0 exactly when the
  // library answers from it. What the library reads past (a length that is
  // not the file's, bytes after the last entry) is a warning, and a fault
  // only under --strict.
  const std::vector<Case> cases = {
      {"good", bytes, 0, "sound: 1 entries"},
      {"truncated", bytes.substr(0, bytes.size() - 3), 1, "a length runs past the end"},
      {"truncated into the header", bytes.substr(0, 6), 1, "fewer than the 12"},
      {"empty", "", 1, "fewer than the 12"},
      {"a bit flipped in a value", flipped_value, 1, "checksum mismatch"},
      {"a bit flipped in the checksum", flipped_checksum, 1, "checksum mismatch"},
      {"a bit flipped in the entry count", flipped_count, 1, "entries"},
      // The header, length included, is under the checksum.
      {"a byte appended, length fixed", appended, 1, "checksum mismatch"},
      {"a byte appended", bytes + '\xff', 0,
       "warning: 1 bytes follow the last entry; the library reads past it"},
  };
  // Nothing answers on this port, so a verdict printed in the loop can only come from the cache
  // file.
  const uint16_t closed_port = fx::FreeTcpPort();
  ASSERT_NE(closed_port, 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.File("case.dat");
    WriteBytes(file, c.contents);
    run = Vantor({"cache", "verify", file});
    EXPECT_EQ(run.code, c.code) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    run = Vantor({"cache", "verify", "--json", file});
    const std::vector<Json> lines = JsonLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0]["sound"], c.code == 0);
    // Looks for the empty list in the raw output, so it depends on JSON printed without spaces,
    // and it must be read before run is used again.
    const bool warned = run.output.find("\"warnings\":[]") == std::string::npos;
    run = Vantor({"cache", "verify", "--strict", file});
    // Under --strict a warning is enough for exit 1. The file with a byte appended therefore gives
    // 0 without the option and 1 with it; the good file gives 0 both times.
    EXPECT_EQ(run.code, c.code == 0 && !warned ? 0 : 1) << run.output;
    // After three runs of verify the bytes must be the ones written, as the command may only read.
    EXPECT_EQ(ReadBytes(file), c.contents) << "the file was changed";

    // The library itself, started on that file with the server out of reach.
    const std::string data = dir_.File("library-" + std::to_string(++n));
    std::filesystem::create_directory(data);
    WriteBytes(data + "/vnr_file_cache.dat", c.contents);
    std::vector<std::string> ask = Query(digest, "127.0.0.1:" + std::to_string(closed_port),
                                         {"--set", "EnableCache=1", "--set", "DataPath=" + data});
    run = Vantor(ask);
    // Ties the two together: the library answers from the file exactly when verify called it
    // sound. Only success is compared, not the code of a failure.
    EXPECT_EQ(run.code == 0, c.code == 0) << run.output;
    if (run.code == 0) {
      EXPECT_NE(run.output.find("verdict=clean"), std::string::npos) << run.output;
    }
  }

  // A folder, said in words.
  run = Vantor({"cache", "stats", dir_.path().string()});
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_NE(run.output.find("is a folder, not a cache file"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("KRD_"), std::string::npos) << run.output;
}

}  // namespace
