// CloudQueryThread: one worker of a query handle. Callers send their own
// questions on the handle's connections (ConnectionPool), waiting for one
// when all are in use; a worker takes what they leave: questions queued
// (TaskTimeout 0, a wait for a connection that outlasted the caller's
// deadline) and transfers handed over. It sleeps on its stop event and the
// pool's queue event; woken, it finishes the transfers callers handed over
// (their deadline passed mid-transfer) and takes queued bucket IDs while it
// can borrow a connection, storing each answer back into its bucket.
//
// The thread is never killed: ForceTerminate joins it after the handle's
// connections were stopped (ConnectionPool::StopAll), which aborts a transfer
// in progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "logging/log.h"
#include "platform/event.h"

namespace corvane::vantor {

class BucketManager;
class ConnectionPool;

class CloudQueryThread : public CommonLogger {
 public:
  CloudQueryThread(std::shared_ptr<CCNamedLog> logger, std::shared_ptr<BucketManager> pool,
                   std::shared_ptr<ConnectionPool> connections);
  virtual ~CloudQueryThread();
  CloudQueryThread(const CloudQueryThread&) = delete;
  CloudQueryThread& operator=(const CloudQueryThread&) = delete;

  // Creates the stop event; before Start.
  void Initialize();
  void Start();
  // Signals the stop event; does not wait. False (with an ERROR line) before
  // Initialize, when there is no stop event to signal.
  bool Stop();
  // Waits at most `timeout` for the thread to end; true when it has ended.
  bool TimedJoin(std::chrono::milliseconds timeout);
  // Ends the thread (an unfinished transfer is not stored) and joins it.
  void ForceTerminate();

 private:
  void Run();
  // Returns when there is nothing left that this worker can do.
  void ServeQueue();
  bool FinishHandOver();

  std::shared_ptr<BucketManager> pool_;
  std::shared_ptr<ConnectionPool> connections_;
  std::atomic<bool> terminating_{false};
  std::unique_ptr<Event> stop_event_;  // auto-reset
  Event finished_{true, false};        // set when Run returns
  std::thread thread_;
  std::atomic<uint64_t> system_id_{0};
};

}  // namespace corvane::vantor
