/*
 * Covers the life of a worker thread: created suspended, started by Resume, asked to stop by
 * Terminate and observed through Finished. Worker runs a body given by the test, and the test's
 * thread acts as the user-interface thread. It has to keep pumping, because Synchronize hands work
 * to it and blocks the worker until that work is done.
 */
#include "platform/tthread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/pump.h"

using testsupport::pumpUntil;

namespace {

// Makes Synchronize public so that bodies written outside the class can call it. The ran flag is
// atomic because the worker sets it while the test's thread reads it.
class Worker : public platform::TThread {
 public:
  explicit Worker(std::function<void(Worker&)> body) : m_body(std::move(body)) {}
  using TThread::Synchronize;
  std::atomic<bool> ran{false};

 protected:
  void Execute() override {
    ran = true;
    m_body(*this);
  }

 private:
  std::function<void(Worker&)> m_body;
};

TEST(TThread, CreatedSuspendedAndRunsOnceResumed) {
  auto w = std::make_shared<Worker>([](Worker&) {});
  EXPECT_FALSE(w->ran);
  EXPECT_FALSE(w->Finished());
  w->Resume();
  w->Resume();  // a second start does nothing
  ASSERT_TRUE(pumpUntil([&] { return w->Finished(); }));
  EXPECT_TRUE(w->ran);
}

// Terminate comes before Resume, yet Resume is still needed for the thread to reach Finished;
// Execute is left out, so ran stays false.
TEST(TThread, StopBeforeTheFirstRunSkipsExecute) {
  auto w = std::make_shared<Worker>([](Worker&) {});
  w->Terminate();
  EXPECT_TRUE(w->Terminated());
  w->Resume();
  ASSERT_TRUE(pumpUntil([&] { return w->Finished(); }));
  EXPECT_FALSE(w->ran);
}

TEST(TThread, SynchronizeRunsOnTheUserInterfaceThreadAndWaits) {
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id seen;
  int value = 0;
  int afterwards = -1;
  // The body captures locals by reference, so the test must wait for Finished before they go out
  // of scope.
  auto w = std::make_shared<Worker>([&](Worker& self) {
    self.Synchronize([&] {
      seen = std::this_thread::get_id();
      value = 42;
    });
    afterwards = value;  // the worker sees what the call did: it waited for it
  });
  w->Resume();
  ASSERT_TRUE(pumpUntil([&] { return w->Finished(); }));
  EXPECT_EQ(seen, ui);
  EXPECT_EQ(afterwards, 42);
}

TEST(TThread, ExceptionRaisedInSynchronizeIsCarriedBackAndEndsTheRun) {
  std::string caught;
  bool continued = false;
  auto w = std::make_shared<Worker>([&](Worker& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
      // Rethrown so that it leaves Execute: the line after the try block is not reached, and the
      // thread must still become Finished.
      throw;
    }
    continued = true;
  });
  w->Resume();
  ASSERT_TRUE(pumpUntil([&] { return w->Finished(); }));
  EXPECT_EQ(caught, "handler failed");
  EXPECT_FALSE(continued);
}

TEST(TThread, TerminateWakesAWorkerWaitingOnItsWakeupHandle) {
  std::atomic<bool> woke{false};
  auto w = std::make_shared<Worker>([&](Worker& self) {
    // The poll has no time limit, so Terminate must make the handle readable. Without that the
    // worker would sleep on and Finished would not come.
    pollfd p{self.WakeupHandle(), POLLIN, 0};
    while (!self.Terminated()) ::poll(&p, 1, -1);
    woke = true;
  });
  w->Resume();
  // Wait for the body to start; a Terminate before that would skip Execute, as tested above, and
  // woke would stay false.
  ASSERT_TRUE(pumpUntil([&] { return w->ran.load(); }));
  w->Terminate();
  ASSERT_TRUE(pumpUntil([&] { return w->Finished(); }));
  EXPECT_TRUE(woke);
}

TEST(TThread, WorkerOwnsItselfWhileRunning) {
  std::atomic<bool> release{false};
  std::weak_ptr<Worker> weak;
  {
    auto w = std::make_shared<Worker>([&](Worker&) {
      while (!release) std::this_thread::yield();
    });
    // A weak pointer watches the worker without keeping it alive, so its expiry shows that the
    // thread let go of its own reference after the body ended.
    weak = w;
    w->Resume();
  }
  EXPECT_FALSE(weak.expired());  // the holder is gone, the running thread keeps it
  release = true;
  ASSERT_TRUE(pumpUntil([&] { return weak.expired(); }));
}

}  // namespace

TEST(TThread, AProgramEndsOnlyAfterItsStoppedWorkersHaveFinished) {
  // Mend: a program's main waits (bounded) for its stopped workers before it exits, so none is still
  // inside OpenSSL while the library's exit handlers run, which crashed the console client now and then.
  const int before = platform::TThread::RunningCount();
  std::atomic<bool> handedOver{false};
  {
    // Its destructor does the waiting, for at most 60000 ms. It is declared before w, so w is
    // released first and the wait begins with just the thread holding the worker.
    const platform::WorkersEndBeforeExit workersEnd(60000);
    auto w = std::make_shared<Worker>([&](Worker& self) {
      pollfd stop{self.WakeupHandle(), POLLIN, 0};
      ::poll(&stop, 1, 60000);
      ::poll(nullptr, 0, 50);  // its own teardown after the stop
      // This call comes after the stop and needs the user-interface thread, which is by then in
      // the destructor above. The wait must therefore serve such calls, or both threads would
      // block until the limit.
      self.Synchronize([&] { handedOver = true; });
    });
    w->Resume();
    ASSERT_TRUE(pumpUntil([&] { return w->ran.load(); }));
    w->Terminate();
  }
  // At most, not equal: workers of earlier tests counted in before may have ended meanwhile.
  EXPECT_LE(platform::TThread::RunningCount(), before);
  EXPECT_TRUE(handedOver);
}
