// ConnectionPool: the connections of a query handle (one per worker thread,
// so ThreadCount bounds them) and who may use them.
//
// A caller whose question needs the service borrows an idle connection and
// sends the question on its own thread (Ask); only when every connection is
// in use does its question go to the workers' queue. A thread gets the
// connection it used last when that one is idle, else the one given back
// last, so callers one after another use one connection and its keep-alive. When the caller's
// deadline passes mid-transfer, the connection with its transfer is handed over: a worker adopts
// it, drives it to its end and stores the answer, so the question's duplicates and the cache still
// get it. Workers take queued questions only with a connection of the pool, and a connection given
// back while questions are queued wakes a worker.
//
// Everything here is guarded by one lock, taken only for the moment a
// connection changes hands; it is never held during a transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/query_connection.h"

namespace corvane::vantor {

class BucketManager;

class ConnectionPool {
 public:
  ConnectionPool(std::shared_ptr<BucketManager> pool,
                 std::vector<std::unique_ptr<QueryConnection>> connections);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  enum class AskResult { kNoConnection, kAnswered, kHandedOver };
  // Sends the question of bucket `id` (left unqueued by BucketManager::Query)
  // on an idle connection on this thread and stores the answer (kAnswered:
  // the bucket is complete, with or without an answer); past `deadline` the
  // transfer is handed over to the workers. kNoConnection, with nothing
  // done, when no connection is idle.
  AskResult Ask(uint64_t id, QueryConnection::Clock::time_point deadline);

  // For a worker: an idle connection, or null.
  QueryConnection* TryBorrow();
  // Back to the idle ones; wakes a worker when questions are queued and
  // `wake_worker` is true.
  void GiveBack(QueryConnection* connection, bool wake_worker);

  struct HandOver {
    QueryConnection* connection = nullptr;
    uint64_t id = 0;
  };
  // For a worker: a transfer to finish, with the bucket it answers.
  bool TakeHandOver(HandOver* hand_over);

  void RequestRefresh();
  // Aborts every transfer, on callers' threads and workers', and stores "no
  // answer" for those handed over that no worker has adopted.
  void StopAll();

  size_t Size() const noexcept { return connections_.size(); }
  size_t IdleCount() const;

 private:
  std::shared_ptr<BucketManager> pool_;
  const std::vector<std::unique_ptr<QueryConnection>> connections_;
  mutable std::mutex lock_;
  std::vector<QueryConnection*> idle_;
  std::deque<HandOver> hand_overs_;
};

}  // namespace corvane::vantor
