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

QueryConnection* ConnectionPool::TryBorrow() {
  std::lock_guard<std::mutex> lock(lock_);
  if (idle_.empty()) return nullptr;
  // The thread's own last connection when it is idle: what libcurl allocated
  // for it then is freed by the thread that allocated it (no other thread's
  // allocator lock is taken). Otherwise the one given back last.
  auto it = std::find(idle_.begin(), idle_.end(), t_last_connection);
  if (it == idle_.end()) it = idle_.end() - 1;
  QueryConnection* connection = *it;
  idle_.erase(it);
  t_last_connection = connection;
  return connection;
}

void ConnectionPool::GiveBack(QueryConnection* connection, bool wake_worker) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    idle_.push_back(connection);
  }
  // A worker that found no connection for a queued question sleeps until
  // this wake-up (the question was queued before it looked).
  if (wake_worker && pool_->QueuedCount() > 0) pool_->GetQueueEvent().Set();
}

ConnectionPool::AskResult ConnectionPool::Ask(uint64_t id,
                                              QueryConnection::Clock::time_point deadline) {
  const QUERY_INFO* query = pool_->QueryOf(id);
  if (!query) return AskResult::kNoConnection;
  QueryConnection* connection = TryBorrow();
  if (!connection) return AskResult::kNoConnection;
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

void ConnectionPool::StopAll() {
  for (const auto& connection : connections_) connection->StopQuery();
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

}  // namespace corvane::vantor
