/*
 * Turns labels into reproducible questions, sends them through a query handle and copies the
 * outcome into plain values that tests can compare. A label is hashed into a digest, which feeds
 * both the key structure passed to vtQuery and the URL path a server rule matches. Settings have
 * to be applied before Start, and Ask needs a started handle to get an answer. A record kept by
 * Ask occupies a bucket until Release, which is what ExpectWholePool uses to measure the pool.
 */
#include "query_harness.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vt_e2e {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0xAF becomes "af".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

// Twenty bytes that differ for every label.
void DeriveDigest(std::string_view label, uint8_t* digest) {
  uint64_t h = 1469598103934665603ull;
  // The cast keeps a char above 0x7F from being sign-extended into the upper bits of the hash.
  for (char c : label) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  for (size_t i = 0; i < VTDL_DIGEST_SIZE; ++i) {
    // The state moves on for each byte, so every position gets its own mixed value even though the
    // label is read only once.
    h += 0x9e3779b97f4a7c15ull;
    uint64_t z = h;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    digest[i] = static_cast<uint8_t>(z >> 56);
  }
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

// Widens char by char without decoding, so only ASCII text comes through unchanged.
std::wstring Wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

Handle::Handle(int32_t engine_type, uint32_t operation_type) {
  const int32_t rc = vtCreateHandle(engine_type, operation_type, &id_);
  EXPECT_EQ(rc, VTDL_OK) << "vtCreateHandle(" << engine_type << ", " << operation_type << ")";
  // Zero marks "no handle": created() reports false and the destructor skips the delete.
  if (rc != VTDL_OK) id_ = 0;
}

Handle::~Handle() {
  if (id_ != 0) {
    EXPECT_EQ(vtDeleteHandle(id_), VTDL_OK);
  }
}

void Handle::Apply(const std::vector<Setting>& settings) {
  for (const Setting& s : settings) {
    int32_t rc = VTDL_FAIL;
    if (const auto* number = std::get_if<int32_t>(&s.value)) {
      rc = vtSetConfigInteger(id_, s.key, *number);
    } else {
      rc = vtSetConfigString(id_, s.key, std::get<std::wstring>(s.value).c_str());
    }
    EXPECT_EQ(rc, VTDL_OK) << "setting key " << s.key;
  }
}

int32_t Handle::Start() { return vtStartService(id_); }

int32_t Handle::Delete() {
  const int32_t rc = vtDeleteHandle(id_);
  // Cleared even when the delete failed, so the destructor does not try a second time; the caller
  // has to check the returned code.
  id_ = 0;
  return rc;
}

std::vector<Setting> ServerSettings(const RefServer& server, const TempFolder& data_dir) {
  return {
      {VTDL_CONFIG_KEY_SERVER_HOST, Wide(server.host() + ":" + std::to_string(server.port()))},
      {VTDL_CONFIG_KEY_CA_INFO_PATH, Wide(server.ca_file())},
      {VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0},
      {VTDL_CONFIG_KEY_DATA_PATH, data_dir.Wide()},
      {VTDL_CONFIG_KEY_THREAD_COUNT, 2},
      {VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 2},
  };
}

Question Question::File(std::string_view label, std::string engine_name) {
  Question q;
  DeriveDigest(label, q.digest_);
  q.engine_name_ = std::move(engine_name);
  q.file_.version = VTDL_FILE_KEYS_VERSION_3;
  q.file_.number1 = 4096;
  q.file_.number2 = 1;
  q.file_.number3 = 7;
  q.file_.number4 = 2;
  // Repeats number1 to number4 from above as 4096/1/7/2; change both together, or rules built from
  // rule_path() no longer match the request.
  q.uri_ = "vnr/file/v3/" + Hex(q.digest_, VTDL_DIGEST_SIZE) + "/4096/1/7/2//";
  q.input_ = Bytes("features of ");
  q.input_.insert(q.input_.end(), label.begin(), label.end());
  // Has to follow the assignment of engine_name_, because the key structures store its c_str()
  // pointer.
  q.Link();
  return q;
}

Question Question::Behavior(std::string_view label, uint32_t number1, uint32_t number2,
                            std::string engine_name) {
  Question q;
  q.behavior_ = true;
  DeriveDigest(label, q.digest_);
  q.engine_name_ = std::move(engine_name);
  q.behavior_keys_.version = VTDL_BEHAVIOR_KEYS_VERSION_1;
  q.behavior_keys_.number1 = number1;
  q.behavior_keys_.number2 = number2;
  char number2_hex[16];
  // Zero-padded to eight hex digits, while number1 stays decimal: 17 and 0xabcd give
  // "0000abcd/17/" before the digest.
  std::snprintf(number2_hex, sizeof number2_hex, "%08x", number2);
  q.uri_ = "vnr/v1/behavior/" + std::string(number2_hex) + "/" + std::to_string(number1) + "/" +
           Hex(q.digest_, VTDL_DIGEST_SIZE);
  q.input_ = Bytes("behaviour of ");
  q.input_.insert(q.input_.end(), label.begin(), label.end());
  q.Link();
  return q;
}

// A memberwise copy would leave the key structures pointing into `other`. Declaring this
// constructor also suppresses the implicit move, so a growing vector of questions relinks its
// elements here too.
Question::Question(const Question& other)
    : behavior_(other.behavior_),
      engine_name_(other.engine_name_),
      file_(other.file_),
      behavior_keys_(other.behavior_keys_),
      uri_(other.uri_),
      input_(other.input_) {
  std::copy(std::begin(other.digest_), std::end(other.digest_), digest_);
  Link();
}

// Links both structures whichever kind the question is. The pointers hold only while this object
// stays in place and engine_name_ is unchanged.
void Question::Link() {
  file_.digest1 = digest_;
  file_.engine_name = engine_name_.c_str();
  behavior_keys_.digest1 = digest_;
  behavior_keys_.engine_name = engine_name_.c_str();
}

const void* Question::keys() const {
  return behavior_ ? static_cast<const void*>(&behavior_keys_) : static_cast<const void*>(&file_);
}

std::string Answer::Describe() const {
  return "rc=" + std::to_string(rc) + " (" + name + ") curl=" + std::to_string(curl) +
         " http=" + std::to_string(http) + " detail=" + std::to_string(detail) + " error=\"" +
         error + "\" body=\"" + body.substr(0, 80) + "\"";
}

std::string BodyOf(const vtResultStruct* record) {
  const uint8_t* body = nullptr;
  int32_t size = 0;
  // A failed read and an empty body both come back as an empty string; callers that must tell them
  // apart need the return code of vtGetResultBlob.
  if (vtGetResultBlob(record, &body, &size) != VTDL_OK || body == nullptr || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(size));
}

Answer Ask(const Handle& handle, const Question& question, bool keep) {
  Answer a;
  const vtQueryStruct para = handle.Para();
  vtResultStruct* record = nullptr;
  a.rc = vtQuery(&para, question.keys(), question.input().data(),
                 static_cast<uint32_t>(question.input().size()), &record);
  // Without a record only rc is set; curl, http and detail keep their -100 start value, which
  // shows that they were never read.
  if (record == nullptr) return a;
  a.has_record = true;
  // The getters answer the record's status (or VTDL_INVALID_PARAM once the
  // handle is gone); the values are what counts here.
  vtGetResultInteger(record, VTDL_RESULT_KEY_CURL_ERROR_CODE, &a.curl);
  vtGetResultInteger(record, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &a.http);
  vtGetResultInteger(record, VTDL_RESULT_KEY_DETAIL_CODE, &a.detail);
  char text[VTDL_RESULT_ERROR_STRING_SIZE] = "";
  vtGetResultString(record, VTDL_RESULT_KEY_RETURN_CODE_NAME, text, sizeof text);
  a.name = text;
  // Emptied so that a getter that writes nothing cannot leave the return code name behind as the
  // error text.
  text[0] = '\0';
  vtGetResultString(record, VTDL_RESULT_KEY_ERROR_STRING, text, sizeof text);
  a.error = text;
  // Copied before the record may be deleted below, so the Answer's text never depends on the
  // record's lifetime.
  a.body = BodyOf(record);
  if (keep) {
    a.record = record;
  } else {
    EXPECT_EQ(vtDeleteResult(record), VTDL_OK);
  }
  return a;
}

void Release(Answer* answer) {
  if (answer->record) {
    EXPECT_EQ(vtDeleteResult(answer->record), VTDL_OK);
  }
  // Makes a second Release, or one on an Answer that kept no record, do nothing.
  answer->record = nullptr;
}

size_t CountRequests(RefServer& server, const std::string& path) {
  size_t n = 0;
  for (const RecordedRequest& r : server.requests()) {
    // True only for a match at position 0. A path ending in "/1" also counts requests for "/10".
    if (r.path.rfind(path, 0) == 0) ++n;
  }
  return n;
}

void ExpectWholePool(const Handle& handle, int usable, int patience_ms) {
  // Shared by all calls in the process, so labels such as "pool-0-0" and "pool-1-0" never repeat
  // and no burst asks an earlier question again.
  static std::atomic<int> burst{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  std::string last_failure;
  for (;;) {
    const int round = burst.fetch_add(1);
    std::vector<Answer> held;
    bool whole = true;
    for (int i = 0; i < usable && whole; ++i) {
      held.push_back(Ask(handle,
                         Question::File("pool-" + std::to_string(round) + "-" + std::to_string(i)),
                         /*keep=*/true));
      if (held.back().rc != VTDL_OK) {
        whole = false;
        last_failure = "question " + std::to_string(i + 1) + " of " + std::to_string(usable) +
                       ": " + held.back().Describe();
      }
    }
    // Keeps has_record false when the burst fell short, which leads to a retry instead of the
    // early exit below.
    Answer extra;
    if (whole) {
      // Asked while all `usable` records are still held. Its own record, if any, is deleted inside
      // Ask because keep is false.
      extra = Ask(handle, Question::File("pool-" + std::to_string(round) + "-extra"));
      if (extra.rc != VTDL_NO_AVAILABLE_RESOURCE) {
        whole = false;
        last_failure = "one question more than buckets: " + extra.Describe();
      }
    }
    // Runs on success and failure alike; records left held would take buckets from the next burst.
    for (Answer& a : held) Release(&a);
    if (whole) return;
    // More buckets than expected cannot heal with time.
    if (extra.has_record && extra.rc != VTDL_NO_AVAILABLE_RESOURCE) break;
    // Checked after a burst, so at least one runs even with a patience of 0.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "the pool did not serve " << usable << " held questions: " << last_failure;
}

// Applies `extra` last so that a test can replace a value set earlier, such as the thread count of
// 2. A failed start is recorded as a test failure, but the handle is still returned.
std::unique_ptr<Handle> ServerHandleTest::Open(const std::vector<Setting>& extra) {
  auto handle = std::make_unique<Handle>();
  handle->Apply(ServerSettings(server_, data_));
  handle->Apply(defaults_);
  handle->Apply(extra);
  EXPECT_EQ(handle->Start(), VTDL_OK);
  return handle;
}

}  // namespace vt_e2e
