// TThread: a worker thread created suspended and started with Resume.
// Invariant: the running thread holds a shared reference to its own object, so a worker outlives
// every holder until its Execute has returned; no thread ever waits for itself.
// Terminate sets the stop flag and signals the wake-up descriptor that Execute may poll.
// Synchronize runs a callable on the user-interface thread (the Qt application's thread) and waits;
// an exception thrown there is rethrown in the worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/tobject.h"
#include "platform/unique_fd.h"

namespace platform {

// Raised in a worker whose Synchronize cannot run because the user-interface loop has gone.
class SynchronizeCancelled : public std::runtime_error {
 public:
  SynchronizeCancelled() : std::runtime_error("user-interface thread has stopped") {}
};

class TThread : public TObject, public std::enable_shared_from_this<TThread> {
 public:
  TThread();
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread once; later calls do nothing. The object must be owned by a shared_ptr.
  void Resume();
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }

  // Readable when Terminate has been called; poll it beside the descriptor being waited on.
  int WakeupHandle() const { return FWakeup.get(); }

  // Number of threads of this class whose run has not ended yet (for leak checks).
  static int RunningCount();

 protected:
  virtual void Execute() = 0;
  void Synchronize(const std::function<void()>& fn);

 private:
  void Run();

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  UniqueFd FWakeup;
};

// Declared in a program's main before its components: when it goes, after them, it waits a bounded
// time for their detached workers to end, running what they hand to this thread meanwhile, so that
// no worker is still inside a library (OpenSSL) while the process exits and that library's exit
// handlers tear down what the worker uses.
class WorkersEndBeforeExit {
 public:
  explicit WorkersEndBeforeExit(int timeoutMs = 3000) : m_timeoutMs(timeoutMs) {}
  ~WorkersEndBeforeExit();
  WorkersEndBeforeExit(const WorkersEndBeforeExit&) = delete;
  WorkersEndBeforeExit& operator=(const WorkersEndBeforeExit&) = delete;

 private:
  int m_timeoutMs;
};

// Runs queued Synchronize calls now; for loops that are not the Qt event loop. Returns the count run.
int runPendingSynchronize();

// Makes the hand-off ready; called on the user-interface thread (each TThread constructor does it
// when it runs there). A Synchronize before that, or after the application object is gone, is cancelled.
void prepareSynchronize();

}  // namespace platform
