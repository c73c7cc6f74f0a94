// ConnectionPool: the connections of a query handle (one per worker thread,
// so ThreadCount bounds them) and who may use them.
//
// A caller whose question needs the service borrows an idle connection and
// sends the question on its own thread (Ask). When every connection is in
// use it waits for one, asleep, in a line of callers served first come,
// first served: whoever gives a connection back hands it to the caller at
// the front and wakes that caller alone, which then sends its own question
// on it. A caller whose deadline passes while it waits leaves the line with
// nothing done (its question then goes to the workers' queue, as a
// question no connection was found for always did). A thread gets the
// connection it used last when that one is idle, else the one given back
// last, so callers one after another use one connection and its keep-alive.
// When the caller's deadline passes mid-transfer, the connection with its
// transfer is handed over: a worker adopts it, drives it to its end and
// stores the answer, so the question's duplicates and the cache still get
// it.
//
// Queued questions (TaskTimeout 0, a wait that passed its deadline) and
// waiting callers share the connections given back by one rule: the queue
// takes a place in the same line as the callers, behind those already
// waiting, when a worker finds a queued question and no idle connection.
// A connection given back to that place is kept for the workers (one at a
// time) and wakes one of them; after that the queue lines up again behind
// the callers who came meanwhile. Neither side waits for more than one
// turn of the line per connection given back, so neither starves.
//
// A stop (EndWaits, StopAll) ends every wait at once: the waiting callers
// store "no answer" for their questions, as a stopped transfer does, and
// later callers do not wait.
//
// Everything here is guarded by one lock, taken only for the moment a
// connection changes hands; it is never held during a transfer.
#pragma once

#include <chrono>
#include <condition_variable>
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
  // on a connection on this thread and stores the answer (kAnswered: the
  // bucket is complete, with or without an answer); past `deadline` the
  // transfer is handed over to the workers. With every connection in use it
  // waits for one until `deadline`, then returns kNoConnection with nothing
  // done. A stop ending the wait stores "no answer" (kAnswered).
  AskResult Ask(uint64_t id, QueryConnection::Clock::time_point deadline);

  // For a worker: an idle connection (the one kept for the queue first), or
  // null. A null answer while questions are queued puts the queue in the
  // line of waiting callers.
  QueryConnection* TryBorrow();
  // To the caller at the front of the line, to the queue's place there, or
  // back to the idle ones. Wakes a worker for the queue when `wake_worker`
  // is true (a worker giving back takes the queue's next question itself).
  void GiveBack(QueryConnection* connection, bool wake_worker);
  // For a worker that finds nothing queued: a connection kept for the queue
  // goes on to the line or the idle ones.
  void ReturnUnused();

  struct HandOver {
    QueryConnection* connection = nullptr;
    uint64_t id = 0;
  };
  // For a worker: a transfer to finish, with the bucket it answers.
  bool TakeHandOver(HandOver* hand_over);

  void RequestRefresh();
  // Ends every wait for a connection (see Ask) and every later one.
  void EndWaits();
  // EndWaits, aborts every transfer, on callers' threads and workers', and
  // stores "no answer" for those handed over that no worker has adopted.
  void StopAll();

  size_t Size() const noexcept { return connections_.size(); }
  size_t IdleCount() const;
  // Callers waiting for a connection now.
  size_t WaitingCount() const;

 private:
  // A place in the line: a caller's, on its stack, or the queue's. Linked
  // and read under lock_.
  struct Waiter {
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool linked = false;
    QueryConnection* granted = nullptr;
    bool ended = false;  // a stop ended the wait
    std::condition_variable wake;
  };

  // Under lock_.
  QueryConnection* TakeIdle();
  void Link(Waiter* waiter);
  void Unlink(Waiter* waiter);
  // Passes `connection` on as GiveBack does, and says where it went.
  enum class PassedTo { kCaller, kQueue, kIdle };
  PassedTo PassOn(QueryConnection* connection);
  // Waits for a connection until `deadline`; null when none came (*ended: a
  // stop ended the wait).
  QueryConnection* Borrow(QueryConnection::Clock::time_point deadline, bool* ended);

  std::shared_ptr<BucketManager> pool_;
  const std::vector<std::unique_ptr<QueryConnection>> connections_;
  mutable std::mutex lock_;
  std::vector<QueryConnection*> idle_;
  // Idle connections only while nobody waits: a connection given back goes
  // to the front of the line when there is one.
  Waiter* front_ = nullptr;
  Waiter* back_ = nullptr;
  size_t waiting_ = 0;  // callers in the line
  Waiter queue_place_;
  QueryConnection* kept_for_queue_ = nullptr;
  bool waits_ended_ = false;
  std::deque<HandOver> hand_overs_;
};

}  // namespace corvane::vantor
