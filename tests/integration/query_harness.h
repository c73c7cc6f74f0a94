// Helpers of the query handle tests: a started query handle pointed at a
// refserver, file and behaviour questions with their URL paths, and one call
// of vtQuery read back through the public getters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fixtures/ref_server.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace vt_e2e {

using corvane::vantor::fixtures::RecordedRequest;
using corvane::vantor::fixtures::RefRule;
using corvane::vantor::fixtures::RefServer;
using corvane::vantor::fixtures::RefServerOptions;
using corvane::vantor::support::TempFolder;

// One configuration value set through vtSetConfigInteger / vtSetConfigString.
struct Setting {
  uint32_t key;
  std::variant<int32_t, std::wstring> value;
};

std::wstring Wide(std::string_view text);

// A handle of one engine type and operation type, deleted with the object
// unless Delete() ran. Settings are applied in order; a refused one fails the
// test.
class Handle {
 public:
  explicit Handle(int32_t engine_type = VTDL_FILE, uint32_t operation_type = VTDL_QUERY);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool created() const { return id_ != 0; }
  uint64_t id() const { return id_; }
  vtQueryStruct Para() const { return vtQueryStruct{VTDL_QUERY_STRUCT_VERSION, 0, id_}; }
  void Apply(const std::vector<Setting>& settings);
  int32_t Start();
  int32_t Delete();

 private:
  uint64_t id_ = 0;
};

// The settings every test handle gets against `server`: its host and CA,
// no own DNS, a private data folder, short stop budget.
std::vector<Setting> ServerSettings(const RefServer& server, const TempFolder& data_dir);

// A refserver and a data folder for one test (skipped when the server cannot
// start). Open gives a started handle: ServerSettings, then the suite's
// `defaults`, then `extra`.
class ServerHandleTest : public ::testing::Test {
 protected:
  explicit ServerHandleTest(RefServerOptions options = {.tls = true},
                            std::vector<Setting> defaults = {})
      : server_(options), defaults_(std::move(defaults)) {}
  void SetUp() override { VT_START_OR_SKIP(server_); }
  std::unique_ptr<Handle> Open(const std::vector<Setting>& extra = {});

  RefServer server_;
  TempFolder data_{"vt-query-"};

 private:
  std::vector<Setting> defaults_;
};

// A question: key structure, its URL path and the request input.
class Question {
 public:
  // File keys version 0x1003 with a first digest derived from `label`.
  static Question File(std::string_view label, std::string engine_name = "e2e-engine");
  // Behaviour keys version 0x2001.
  static Question Behavior(std::string_view label, uint32_t number1, uint32_t number2,
                           std::string engine_name = "e2e-engine");

  Question(const Question& other);
  Question& operator=(const Question&) = delete;

  const void* keys() const;
  // The URL path the key processor composes, without the leading "/".
  const std::string& uri() const { return uri_; }
  // The path prefix of a refserver rule that matches this question only.
  std::string rule_path() const { return "/" + uri_; }
  const std::vector<uint8_t>& input() const { return input_; }
  void set_input(std::vector<uint8_t> input) { input_ = std::move(input); }

 private:
  Question() = default;
  void Link();

  bool behavior_ = false;
  uint8_t digest_[VTDL_DIGEST_SIZE] = {};
  std::string engine_name_;
  vtFileKeysV3 file_{};
  vtBehaviorKeysV1 behavior_keys_{};
  std::string uri_;
  std::vector<uint8_t> input_;
};

// What one vtQuery call handed out, read through the getters.
struct Answer {
  int32_t rc = -100;
  int32_t curl = -100;
  int32_t http = -100;
  int32_t detail = -100;
  std::string name;
  std::string error;
  std::string body;
  bool has_record = false;
  vtResultStruct* record = nullptr;  // kept only when asked to

  std::string Describe() const;
};

// Asks `question` on `handle`. With keep, the record (and its bucket) stays
// with the Answer until Release().
Answer Ask(const Handle& handle, const Question& question, bool keep = false);
void Release(Answer* answer);

// The body of a kept record, read again now.
std::string BodyOf(const vtResultStruct* record);

// Requests the server recorded for `path` (a prefix).
size_t CountRequests(RefServer& server, const std::string& path);

// Proves the handle's pool lost no bucket: `usable` distinct questions, each
// held, all get a bucket and an answer, and one more finds none. Buckets
// abandoned by a timed-out caller come back when their late answer arrives, so
// the burst is retried until `patience_ms` has passed.
void ExpectWholePool(const Handle& handle, int usable, int patience_ms = 10000);

}  // namespace vt_e2e
