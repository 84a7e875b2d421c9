// Many sessions in one process leave no descriptor, thread or socket behind: 500 connect and
// disconnect cycles, some ended by the client, some by the server, some by destroying the component
// while its worker is still connected.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "client/client.h"
#include "tests/robustness/process_counts.h"
#include "tests/support/pump.h"
#include "tests/support/server_thread.h"

using robustness::Counts;
using testsupport::PumpUntil;

namespace {

// Accepts on 127.0.0.1 and keeps each connection until the client closes it, or closes it at once
// when told to. One thread, one poll set; everything is closed when it goes.
class AcceptingServer {
 public:
  AcceptingServer() : thread_([this] { run(); }, 128) {}
  uint16_t Port() const { return thread_.Port(); }
  void CloseAtOnce(bool on) { closeAtOnce_ = on; }
  int Accepted() const { return accepted_; }

 private:
  void run() {
    std::vector<int> conns;
    for (;;) {
      std::vector<pollfd> fds{{thread_.WakeFd(), POLLIN, 0}, {thread_.ListenFd(), POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
      if (fds[0].revents) break;
      std::vector<int> kept;
      for (size_t i = 2; i < fds.size(); ++i) {
        char buffer[4096];
        if (fds[i].revents && ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) {
          ::close(fds[i].fd);
        } else {
          kept.push_back(fds[i].fd);
        }
      }
      conns.swap(kept);
      if (fds[1].revents & POLLIN) {
        const int c = ::accept4(thread_.ListenFd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++accepted_;
          if (closeAtOnce_) {
            ::close(c);
          } else {
            conns.push_back(c);
          }
        }
      }
    }
    for (int c : conns) ::close(c);
  }

  std::atomic<bool> closeAtOnce_{false};
  std::atomic<int> accepted_{0};
  testsupport::ServerThread thread_;  // last: the loop starts once the members above exist
};

TEST(Lifecycle, FiveHundredSessionsLeaveNothingBehind) {
  // Warm-up: one session first, so one-time allocations (the hand-off queue, Qt's own threads)
  // are in the baseline.
  {
    AcceptingServer server;
    TKestrix k;
    bool down = false;
    k.OnDisconnect = [&](TObject*) { down = true; };
    k.Host = "127.0.0.1";
    k.Port = server.Port();
    k.Connect();
    ASSERT_TRUE(PumpUntil([&] { return server.Accepted() == 1 && k.Connected(); }));
    k.Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return down; }));
  }
  ASSERT_TRUE(PumpUntil([] { return platform::TThread::RunningCount() == 0; }));
  const Counts before = Counts::Now();

  {
    AcceptingServer server;
    auto k = std::make_unique<TKestrix>();
    int connects = 0, disconnects = 0;
    auto bind = [&](TKestrix& c) {
      c.Host = "127.0.0.1";
      c.Port = server.Port();
      c.OnConnect = [&](TObject*) { ++connects; };
      c.OnDisconnect = [&](TObject*) { ++disconnects; };
    };
    bind(*k);
    for (int cycle = 0; cycle < 500; ++cycle) {
      const int kind = cycle % 10;
      server.CloseAtOnce(kind == 5);
      const int wantConnects = connects + 1;
      k->Connect();
      ASSERT_TRUE(PumpUntil([&] { return connects == wantConnects; })) << "cycle " << cycle;
      if (kind == 9) {
        // Destroyed while connected: the worker ends by itself and tells nobody.
        k.reset();
        k = std::make_unique<TKestrix>();
        bind(*k);
        continue;
      }
      const int wantDisconnects = disconnects + 1;
      if (kind != 5) {
        k->SendHello();
        k->Disconnect();
      }
      ASSERT_TRUE(PumpUntil([&] { return disconnects == wantDisconnects; })) << "cycle " << cycle;
      ASSERT_FALSE(k->Connected());
    }
    k.reset();
  }
  // A thread of the warm-up may still have been on its way out when the baseline was taken: the
  // baseline can be one too high, never too low, and 500 sessions that leaked would leave hundreds.
  Counts after;
  const bool settled = PumpUntil([&] {
    after = Counts::Now();
    return after.fds <= before.fds && after.tasks <= before.tasks && after.workers == before.workers &&
           after.sockets == before.sockets;
  });
  EXPECT_TRUE(settled) << "before: " << before.Text() << "; after: " << after.Text();
}

}  // namespace
