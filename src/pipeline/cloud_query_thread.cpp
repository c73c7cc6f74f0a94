#include "pipeline/cloud_query_thread.h"

#include <openssl/crypto.h>

#include "pipeline/bucket_manager.h"
#include "pipeline/connection_pool.h"
#include "platform/process_info.h"

namespace corvane::vantor {

CloudQueryThread::CloudQueryThread(std::shared_ptr<CCNamedLog> logger,
                                   std::shared_ptr<BucketManager> pool,
                                   std::shared_ptr<ConnectionPool> connections)
    : CommonLogger(std::move(logger)),
      pool_(std::move(pool)),
      connections_(std::move(connections)) {}

CloudQueryThread::~CloudQueryThread() {
  if (thread_.joinable()) {
    terminating_ = true;
    if (stop_event_) stop_event_->Set();
    thread_.join();
  }
  VT_LOG(logger_, VT_DEBUG, "Thread object deleted.");
}

void CloudQueryThread::Initialize() { stop_event_ = std::make_unique<Event>(false, false); }

void CloudQueryThread::Start() {
  thread_ = std::thread([this] {
    system_id_ = CurrentThreadId();
    Run();
    finished_.Set();
  });
}

bool CloudQueryThread::Stop() {
  if (!stop_event_) {
    VT_LOG(logger_, VT_ERROR, "Signal stop event failed.");
    return false;
  }
  stop_event_->Set();
  return true;
}

bool CloudQueryThread::TimedJoin(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  const uint32_t ms = static_cast<uint32_t>(std::max<int64_t>(0, timeout.count()));
  if (!finished_.Wait(ms)) return false;
  thread_.join();
  return true;
}

void CloudQueryThread::ForceTerminate() {
  terminating_ = true;
  if (!thread_.joinable()) return;
  const uint64_t id = system_id_;
  const bool was_running = !finished_.IsSet();
  if (stop_event_) stop_event_->Set();
  thread_.join();
  if (was_running) VT_LOG(logger_, VT_WARN, "Force terminate thread {0} finished!", id);
}

void CloudQueryThread::Run() {
  VT_LOG(logger_, VT_DEBUG, "Thread starts.");
  for (;;) {
    const WaitResult wait = Event::WaitAny(*stop_event_, pool_->GetQueueEvent(), kInfinite);
    if (wait == WaitResult::kFirst) {
      VT_LOG(logger_, VT_DEBUG, "Thread receive stop event.");
      // Transfers handed over before the stop still bring their answers.
      while (!terminating_ && FinishHandOver()) {
      }
      break;
    }
    if (wait != WaitResult::kSecond) {
      VT_LOG(logger_, VT_FATAL, "Unexpected wait event failed.");
      break;
    }
    ServeQueue();
    if (terminating_) return;
  }
  OPENSSL_thread_stop();
  VT_LOG(logger_, VT_DEBUG, "Thread stops.");
}

// A transfer a caller handed over: driven to its end, its answer stored, its
// connection given back.
bool CloudQueryThread::FinishHandOver() {
  ConnectionPool::HandOver hand_over;
  if (!connections_->TakeHandOver(&hand_over)) return false;
  const auto outcome = hand_over.connection->Resume();
  if (terminating_) return true;
  hand_over.connection->StoreAnswer(*pool_, hand_over.id, outcome);
  connections_->GiveBack(hand_over.connection, /*wake_worker=*/false);
  return true;
}

// Hand-overs first, then queued IDs until the queue is empty or no
// connection is idle (the queue then waits in the line of the pool's
// callers; the connection given back to it wakes a worker again). A stop
// request is honoured between questions.
void CloudQueryThread::ServeQueue() {
  while (!terminating_ && !stop_event_->IsSet()) {
    if (FinishHandOver()) continue;
    if (pool_->QueuedCount() == 0) {
      connections_->ReturnUnused();
      return;
    }
    QueryConnection* connection = connections_->TryBorrow();
    if (!connection) return;
    uint64_t id = 0;
    const QUERY_INFO* query = nullptr;
    const KRDStatus rc = pool_->GetNewQuery(&id, &query);
    if (rc == KRD_EMPTY_ERROR) {
      connections_->GiveBack(connection, /*wake_worker=*/false);
      return;
    }
    if (rc != KRD_OK || !query) {
      connections_->GiveBack(connection, /*wake_worker=*/false);
      VT_LOG(logger_, VT_ERROR, "GetNewQuery failed. bmrc = {0}", rc);
      continue;
    }
    VT_LOG(logger_, VT_DEBUG, "Pop command(s) from queue, bucked id {0}", id);
    // Pushes that came while no worker had consumed the (auto-reset) event
    // left a single signal: hand the rest of the queue to an idle worker
    // rather than leave it for after this question.
    if (pool_->QueuedCount() > 0) pool_->GetQueueEvent().Set();
    const auto outcome = connection->Send(*query, nullptr);
    if (terminating_) return;
    connection->StoreAnswer(*pool_, id, outcome);
    connections_->GiveBack(connection, /*wake_worker=*/false);
  }
}

}  // namespace corvane::vantor
