// The local service's time-outs and its allowance for status changes, on a clock the test moves:
// connections are socket pairs handed straight to the service, so no time passes unless the test
// says so and no network is involved.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/mrim.h"
#include "tests/support/packets.h"
#include "tools/localserver/server.h"

using testsupport::Bytes;
using testsupport::Packet;

namespace {

class ServiceOnAClock {
 public:
  explicit ServiceOnAClock(localserver::Config config = DefaultConfig()) {
    config.clock = [this] { return now_; };
    server_ = std::make_unique<localserver::Server>(std::move(config));
    server_->Start();
  }

  static localserver::Config DefaultConfig() {
    localserver::Config config;
    config.directory = localserver::DemoDirectory();
    return config;
  }

  // A new connection; with `blocked`, whatever the service sends it stays stuck in the socket,
  // as for a client that never reads.
  size_t Connect(bool blocked = false) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
      throw std::runtime_error("socketpair");
    if (blocked) {
      const std::vector<uint8_t> filler(4096, 0);
      while (::send(pair[0], filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {
      }
    }
    server_->AddConnection(platform::UniqueFd(pair[0]));
    clients_.emplace_back(pair[1]);
    streams_.emplace_back();
    Turn();
    return clients_.size() - 1;
  }

  void Send(size_t client, const Bytes& bytes) {
    ::send(clients_[client].get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    Turn();
  }

  // Moves the clock in steps, running the service at each one.
  void Advance(int64_t ms, int64_t step = 100) {
    for (int64_t done = 0; done < ms; done += step) {
      now_ += std::min(step, ms - done);
      Turn();
    }
  }

  std::vector<testsupport::ReceivedPacket> Received(size_t client) {
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = ::recv(clients_[client].get(), chunk, sizeof chunk, 0)) > 0)
      streams_[client].insert(streams_[client].end(), chunk, chunk + n);
    return testsupport::SplitPackets(streams_[client]);
  }

  size_t Connections() const { return server_->Count().connections; }
  int64_t Now() const { return now_; }

 private:
  void Turn() {
    for (int i = 0; i < 4; ++i) server_->Loop().RunOnce(0);
  }

  int64_t now_ = 1'000'000;
  std::unique_ptr<localserver::Server> server_;
  std::vector<platform::UniqueFd> clients_;
  std::vector<Bytes> streams_;
};

Bytes Login(const std::string& mail, const std::string& password) {
  return Packet(mrim::MRIM_CS_LOGIN2, 1).LPS(mail).LPS(password).UL(mrim::STATUS_ONLINE).LPS("onLine").LPS("t");
}

const std::string kAlice = "alice@kestrix.test";
const std::string kBob = "bob@kestrix.test";

}  // namespace

TEST(ServiceClock, EveryTimeOutAppliesToAConnectionWhateverItsState) {
  const struct {
    const char* name;
    bool blocked;
    std::function<void(ServiceOnAClock&, size_t)> setUp;
    int64_t closedWithinMs;
  } cases[] = {
      {"a rejected login that never reads", true,
       [](ServiceOnAClock& s, size_t c) { s.Send(c, Login(kAlice, "wrong")); }, 10000},
      {"never logs in", false, [](ServiceOnAClock&, size_t) {}, 65000},
      {"signed in elsewhere since, never reads", true,
       [](ServiceOnAClock& s, size_t c) {
         s.Send(c, Login(kAlice, "demo"));
         const size_t newer = s.Connect();
         s.Send(newer, Login(kAlice, "demo"));
       },
       10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceOnAClock service;
    const size_t client = service.Connect(c.blocked);
    service.Send(client, Packet(mrim::MRIM_CS_HELLO));
    c.setUp(service, client);
    const size_t others = service.Connections() - 1;
    // A ping every two seconds, which keeps no one connected past its time.
    const int64_t start = service.Now();
    while (service.Connections() > others && service.Now() - start < 200000) {
      service.Send(client, Packet(mrim::MRIM_CS_PING));
      service.Advance(2000);
    }
    EXPECT_EQ(service.Connections(), others);
    EXPECT_LE(service.Now() - start, c.closedWithinMs);
  }
}

TEST(ServiceClock, StatusChangesBeyondTheAllowanceAreMergedIntoTheLatest) {
  localserver::Config config = ServiceOnAClock::DefaultConfig();
  config.statusBurst = 4;
  config.statusRefillMs = 1000;
  ServiceOnAClock service(config);
  const size_t alice = service.Connect();
  service.Send(alice, Login(kAlice, "demo"));
  const size_t bob = service.Connect();
  service.Send(bob, Login(kBob, "demo"));
  service.Received(alice);

  auto notices = [&] {
    std::vector<uint32_t> statuses;
    for (auto& p : service.Received(alice)) {
      if (p.header.MsgType != mrim::MRIM_CS_USER_STATUS) continue;
      statuses.push_back(p.UL());
      EXPECT_EQ(p.LPS(), kBob);
    }
    return statuses;
  };
  // Forty changes at one instant, ending on Away: the allowance is told at once, the rest is merged.
  for (int i = 0; i < 40; ++i)
    service.Send(bob, Packet(mrim::MRIM_CS_CHANGE_STATUS).UL(i % 2 == 0 ? mrim::STATUS_ONLINE : mrim::STATUS_AWAY));
  EXPECT_EQ(notices().size(), 4u);
  service.Advance(1000);
  EXPECT_EQ(notices(), std::vector<uint32_t>{mrim::STATUS_AWAY});
  service.Advance(10000);
  EXPECT_TRUE(notices().empty());
}
