#include "pipeline/connection_pool.h"

#include <algorithm>

#include "pipeline/bucket_manager.h"

namespace corvane::vantor {

ConnectionPool::ConnectionPool(std::shared_ptr<BucketManager> pool,
                               std::vector<std::unique_ptr<QueryConnection>> connections)
    : pool_(std::move(pool)), connections_(std::move(connections)) {
  idle_.reserve(connections_.size());
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) idle_.push_back(it->get());
}

ConnectionPool::~ConnectionPool() = default;

namespace {
// The connection this thread used last. Only compared with the idle ones of a
// pool, never followed; per thread, not per pool, since a thread holds one
// connection at a time whatever pool lent it.
thread_local const QueryConnection* t_last_connection = nullptr;
}  // namespace

QueryConnection* ConnectionPool::TakeIdle() {
  // The thread's own last connection when it is idle: what libcurl allocated
  // for it then is freed by the thread that allocated it (no other thread's
  // allocator lock is taken). Otherwise the one given back last.
  auto it = std::find(idle_.begin(), idle_.end(), t_last_connection);
  if (it == idle_.end()) it = idle_.end() - 1;
  QueryConnection* connection = *it;
  idle_.erase(it);
  return connection;
}

void ConnectionPool::Link(Waiter* waiter) {
  waiter->prev = back_;
  waiter->next = nullptr;
  (back_ ? back_->next : front_) = waiter;
  back_ = waiter;
  waiter->linked = true;
  if (waiter != &queue_place_) ++waiting_;
}

void ConnectionPool::Unlink(Waiter* waiter) {
  (waiter->prev ? waiter->prev->next : front_) = waiter->next;
  (waiter->next ? waiter->next->prev : back_) = waiter->prev;
  waiter->prev = waiter->next = nullptr;
  waiter->linked = false;
  if (waiter != &queue_place_) --waiting_;
}

ConnectionPool::PassedTo ConnectionPool::PassOn(QueryConnection* connection) {
  while (front_) {
    Waiter* waiter = front_;
    Unlink(waiter);
    if (waiter == &queue_place_) {
      // The queue's place counts only while something is queued that no
      // connection is kept for yet.
      if (kept_for_queue_ || pool_->QueuedCount() == 0) continue;
      kept_for_queue_ = connection;
      return PassedTo::kQueue;
    }
    // The waiter returns only under the lock held here: its variable is
    // still there when notified.
    waiter->granted = connection;
    waiter->wake.notify_one();
    return PassedTo::kCaller;
  }
  idle_.push_back(connection);
  return PassedTo::kIdle;
}

QueryConnection* ConnectionPool::TryBorrow() {
  std::lock_guard<std::mutex> lock(lock_);
  QueryConnection* connection = kept_for_queue_;
  if (connection) {
    kept_for_queue_ = nullptr;
  } else if (!idle_.empty()) {
    connection = TakeIdle();
  } else {
    if (!queue_place_.linked && !waits_ended_ && pool_->QueuedCount() > 0) Link(&queue_place_);
    return nullptr;
  }
  t_last_connection = connection;
  return connection;
}

QueryConnection* ConnectionPool::Borrow(QueryConnection::Clock::time_point deadline, bool* ended) {
  std::unique_lock<std::mutex> lock(lock_);
  // Idle connections only while nobody waits: taking one jumps no line.
  if (!idle_.empty()) {
    QueryConnection* connection = TakeIdle();
    t_last_connection = connection;
    return connection;
  }
  // Without connections none will come.
  if (waits_ended_ || connections_.empty()) {
    *ended = waits_ended_;
    return nullptr;
  }
  Waiter me;
  Link(&me);
  while (!me.granted && !me.ended) {
    if (me.wake.wait_until(lock, deadline) == std::cv_status::timeout && !me.granted && !me.ended) {
      Unlink(&me);
      return nullptr;
    }
  }
  *ended = me.ended;
  if (me.granted) t_last_connection = me.granted;
  return me.granted;
}

void ConnectionPool::GiveBack(QueryConnection* connection, bool wake_worker) {
  PassedTo passed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    passed = PassOn(connection);
  }
  // Kept for the queue: a worker takes it. Idle with questions queued: a
  // worker that found no connection for one sleeps until this wake-up (the
  // question was queued before it looked). Given to a caller: the queue,
  // when something is queued, has its place in the line already.
  if (wake_worker &&
      (passed == PassedTo::kQueue || (passed == PassedTo::kIdle && pool_->QueuedCount() > 0))) {
    pool_->GetQueueEvent().Set();
  }
}

void ConnectionPool::ReturnUnused() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!kept_for_queue_ || pool_->QueuedCount() > 0) return;
  QueryConnection* connection = kept_for_queue_;
  kept_for_queue_ = nullptr;
  // Nothing queued: the queue's place is passed over, no worker to wake.
  (void)PassOn(connection);
}

ConnectionPool::AskResult ConnectionPool::Ask(uint64_t id,
                                              QueryConnection::Clock::time_point deadline) {
  const QUERY_INFO* query = pool_->QueryOf(id);
  if (!query) return AskResult::kNoConnection;
  bool ended = false;
  QueryConnection* connection = Borrow(deadline, &ended);
  if (!connection) {
    if (!ended) return AskResult::kNoConnection;
    // As for a transfer the stop aborted: no answer, for the duplicates too.
    pool_->CheckAndSetResult(id, {}, BucketResult{}, 0, false);
    return AskResult::kAnswered;
  }
  const QueryConnection::Outcome outcome = connection->Send(*query, &deadline);
  if (outcome != QueryConnection::Outcome::kPending) {
    connection->StoreAnswer(*pool_, id, outcome);
    GiveBack(connection, /*wake_worker=*/true);
    return AskResult::kAnswered;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    hand_overs_.push_back(HandOver{connection, id});
  }
  pool_->GetQueueEvent().Set();
  return AskResult::kHandedOver;
}

bool ConnectionPool::TakeHandOver(HandOver* hand_over) {
  std::lock_guard<std::mutex> lock(lock_);
  if (hand_overs_.empty()) return false;
  *hand_over = hand_overs_.front();
  hand_overs_.pop_front();
  return true;
}

void ConnectionPool::RequestRefresh() {
  for (const auto& connection : connections_) connection->RequestRefresh();
}

void ConnectionPool::EndWaits() {
  std::lock_guard<std::mutex> lock(lock_);
  waits_ended_ = true;
  while (front_) {
    Waiter* waiter = front_;
    Unlink(waiter);
    if (waiter == &queue_place_) continue;
    waiter->ended = true;
    waiter->wake.notify_one();
  }
}

void ConnectionPool::StopAll() {
  for (const auto& connection : connections_) connection->StopQuery();
  EndWaits();
  HandOver parked;
  while (TakeHandOver(&parked)) {
    parked.connection->StoreAnswer(*pool_, parked.id, QueryConnection::Outcome::kAborted);
    GiveBack(parked.connection, /*wake_worker=*/false);
  }
}

size_t ConnectionPool::IdleCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return idle_.size();
}

size_t ConnectionPool::WaitingCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return waiting_;
}

}  // namespace corvane::vantor
