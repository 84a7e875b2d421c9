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
using testsupport::pumpUntil;

namespace {

// Accepts on 127.0.0.1 and keeps each connection until the client closes it, or closes it at once
// when told to. One thread, one poll set; everything is closed when it goes.
class AcceptingServer {
 public:
  AcceptingServer() : m_thread([this] { run(); }, 128) {}
  uint16_t port() const { return m_thread.port(); }
  void closeAtOnce(bool on) { m_closeAtOnce = on; }
  int accepted() const { return m_accepted; }

 private:
  void run() {
    std::vector<int> conns;
    for (;;) {
      std::vector<pollfd> fds{{m_thread.wakeFd(), POLLIN, 0}, {m_thread.listenFd(), POLLIN, 0}};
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
        const int c = ::accept4(m_thread.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++m_accepted;
          if (m_closeAtOnce) {
            ::close(c);
          } else {
            conns.push_back(c);
          }
        }
      }
    }
    for (int c : conns) ::close(c);
  }

  std::atomic<bool> m_closeAtOnce{false};
  std::atomic<int> m_accepted{0};
  testsupport::ServerThread m_thread;  // last: the loop starts once the members above exist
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
    k.Port = server.port();
    k.Connect();
    ASSERT_TRUE(pumpUntil([&] { return server.accepted() == 1 && k.Connected(); }));
    k.Disconnect();
    ASSERT_TRUE(pumpUntil([&] { return down; }));
  }
  ASSERT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; }));
  const Counts before = Counts::now();

  {
    AcceptingServer server;
    auto k = std::make_unique<TKestrix>();
    int connects = 0, disconnects = 0;
    auto bind = [&](TKestrix& c) {
      c.Host = "127.0.0.1";
      c.Port = server.port();
      c.OnConnect = [&](TObject*) { ++connects; };
      c.OnDisconnect = [&](TObject*) { ++disconnects; };
    };
    bind(*k);
    for (int cycle = 0; cycle < 500; ++cycle) {
      const int kind = cycle % 10;
      server.closeAtOnce(kind == 5);
      const int wantConnects = connects + 1;
      k->Connect();
      ASSERT_TRUE(pumpUntil([&] { return connects == wantConnects; })) << "cycle " << cycle;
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
      ASSERT_TRUE(pumpUntil([&] { return disconnects == wantDisconnects; })) << "cycle " << cycle;
      ASSERT_FALSE(k->Connected());
    }
    k.reset();
  }
  // A thread of the warm-up may still have been on its way out when the baseline was taken: the
  // baseline can be one too high, never too low, and 500 sessions that leaked would leave hundreds.
  Counts after;
  const bool settled = pumpUntil([&] {
    after = Counts::now();
    return after.fds <= before.fds && after.tasks <= before.tasks && after.workers == before.workers &&
           after.sockets == before.sockets;
  });
  EXPECT_TRUE(settled) << "before: " << before.text() << "; after: " << after.text();
}

}  // namespace
