#include "platform/tthread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::atomic<int> gRunning{0};

// One call waiting in Synchronize. Guarded by the queue's mutex.
struct Call {
  const std::function<void()>* fn;
  std::exception_ptr error;
  bool done = false;
  bool cancelled = false;
};

// The hand-off between workers and the user-interface thread. All our data crosses under `lock`;
// Qt is only asked to wake the user-interface thread.
class SyncQueue {
 public:
  static SyncQueue& instance() {
    static SyncQueue* queue = new SyncQueue;  // outlives every detached worker
    return *queue;
  }

  // Runs fn on the user-interface thread and waits. Throws SynchronizeCancelled when no loop runs.
  void run(const std::function<void()>& fn) {
    Call call{&fn, nullptr};
    std::unique_lock<std::mutex> guard(lock);
    // Workers never look at the application object themselves: it may be going away on its own thread.
    if (!receiver) throw SynchronizeCancelled();
    pending.push_back(&call);
    if (!wakePosted) {
      wakePosted = true;
      // Only posts an event; the receiver cannot be destroyed meanwhile, since that takes this lock.
      QMetaObject::invokeMethod(
          receiver, [] { SyncQueue::instance().drain(); }, Qt::QueuedConnection);
    }
    done.wait(guard, [&] { return call.done || call.cancelled; });
    if (call.cancelled) throw SynchronizeCancelled();
    if (call.error) std::rethrow_exception(call.error);
  }

  // Runs every queued call; on the user-interface thread only.
  int drain() {
    int count = 0;
    std::unique_lock<std::mutex> guard(lock);
    wakePosted = false;
    while (!pending.empty()) {
      Call* call = pending.front();
      pending.pop_front();
      guard.unlock();
      std::exception_ptr error;
      try {
        (*call->fn)();
      } catch (...) {
        error = std::current_exception();
      }
      guard.lock();
      call->error = error;
      call->done = true;
      ++count;
      done.notify_all();
    }
    return count;
  }

  // The application's loop is going away: every waiting worker is released with a cancellation.
  void shutDown() {
    std::lock_guard<std::mutex> guard(lock);
    for (Call* call : pending) call->cancelled = true;
    pending.clear();
    receiver = nullptr;
    wakePosted = false;
    done.notify_all();
  }

 private:
  // A child of the application object that shuts the queue down when the application is destroyed.
  class Guard : public QObject {
   public:
    using QObject::QObject;
    ~Guard() override { SyncQueue::instance().shutDown(); }
  };

  std::mutex lock;
  std::condition_variable done;
  std::deque<Call*> pending;
  QObject* receiver = nullptr;
  bool wakePosted = false;

 public:
  // Makes the receiver; only on the application's thread, which every TThread constructor and every
  // component constructor runs on before a worker starts.
  void prepare() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown() || QThread::currentThread() != app->thread()) return;
    std::lock_guard<std::mutex> guard(lock);
    if (!receiver) receiver = new Guard(app);
  }
};

}  // namespace

TThread::TThread() : FWakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { prepareSynchronize(); }

TThread::~TThread() = default;

void TThread::Resume() {
  if (FStarted.exchange(true)) return;
  std::shared_ptr<TThread> self = shared_from_this();
  gRunning.fetch_add(1);
  std::thread([self] { self->Run(); }).detach();
}

void TThread::Run() {
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    // A failure inside a notification ends the run; the subclass has already released its resources.
  }
  FFinished.store(true, std::memory_order_release);
  gRunning.fetch_sub(1);
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  if (FWakeup.valid()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWakeup.get(), &one, sizeof one);
  }
}

void TThread::Synchronize(const std::function<void()>& fn) { SyncQueue::instance().run(fn); }

int TThread::RunningCount() { return gRunning.load(); }

WorkersEndBeforeExit::~WorkersEndBeforeExit() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
  while (TThread::RunningCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    runPendingSynchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int runPendingSynchronize() { return SyncQueue::instance().drain(); }

void prepareSynchronize() { SyncQueue::instance().prepare(); }

}  // namespace platform
