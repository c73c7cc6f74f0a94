// The service's connections and workers as a started handle runs them, for
// the pipeline tests that send questions to a refserver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/vt_configure.h"
#include "fixtures/ref_server.h"
#include "pipeline/bucket_manager.h"
#include "pipeline/cloud_query_thread.h"
#include "pipeline/connection_pool.h"
#include "pipeline/query_connection.h"
#include "pool_test_support.h"
#include "vantorlib.h"

namespace corvane::vantor::test {

// `connections` connections of `pool` to a refserver over TLS, which answers
// what each test tells it, and `workers` CloudQueryThreads (as many as
// connections unless told) taking queued questions and hand-overs.
class Workers {
 public:
  Workers(std::shared_ptr<BucketManager> pool, const fixtures::RefServer& server, int connections,
          int workers = -1) {
    const std::string host = server.host() + ":" + std::to_string(server.port());
    auto config = std::make_shared<VtConfigure>(QuietLog());
    config->SetString(VTDL_CONFIG_KEY_SERVER_HOST, std::wstring(host.begin(), host.end()));
    const std::string ca = server.ca_file();
    config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, std::wstring(ca.begin(), ca.end()));
    config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0);
    config->SetInteger(VTDL_CONFIG_KEY_QUERY_TIMEOUT, 60);
    std::vector<std::unique_ptr<QueryConnection>> made;
    for (int i = 0; i < connections; ++i) {
      made.push_back(std::make_unique<QueryConnection>(QuietLog(), nullptr, config, nullptr));
    }
    connections_ = std::make_shared<ConnectionPool>(pool, std::move(made));
    for (int i = 0; i < (workers < 0 ? connections : workers); ++i) {
      threads_.push_back(std::make_unique<CloudQueryThread>(QuietLog(), pool, connections_));
      threads_.back()->Initialize();
      threads_.back()->Start();
    }
  }
  ~Workers() { Stop(); }

  // As the service stops them: each finishes the question in hand and ends.
  void Stop() {
    for (auto& t : threads_) t->Stop();
    for (auto& t : threads_) EXPECT_TRUE(t->TimedJoin(std::chrono::seconds(60)));
    threads_.clear();
  }

  ConnectionPool& connections() { return *connections_; }

 private:
  std::shared_ptr<ConnectionPool> connections_;
  std::vector<std::unique_ptr<CloudQueryThread>> threads_;
};

// Polls `done` until it holds or a generous deadline passes.
inline bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvane::vantor::test
