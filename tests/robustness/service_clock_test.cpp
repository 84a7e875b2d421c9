// The local service's time-outs and its allowance for status changes, on a clock the test moves.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/robustness/service_on_a_clock.h"
#include "tests/support/packets.h"

using namespace servicetest;
using namespace testsupport;

namespace {

// The statuses the presence notices among `packets` carry, each expected to be about `email`.
std::vector<uint32_t> statusesOf(const std::vector<ReceivedPacket>& packets, const std::string& email) {
  std::vector<uint32_t> statuses;
  for (const auto& p : ofType(packets, mrim::MRIM_CS_USER_STATUS)) {
    const auto presence = p.as<protocol::UserStatus>();
    EXPECT_TRUE(presence);
    if (!presence) continue;
    statuses.push_back(presence->status);
    EXPECT_EQ(presence->email, email);
  }
  return statuses;
}

}  // namespace

TEST(ServiceClock, EveryTimeOutAppliesToAConnectionWhateverItsState) {
  const struct {
    const char* name;
    bool blocked;
    std::function<void(ServiceOnAClock&, size_t)> setUp;
    int64_t closedWithinMs;
  } cases[] = {
      {"a rejected login that never reads", true,
       [](ServiceOnAClock& s, size_t c) { s.send(c, login(kAlice, "wrong")); }, 10000},
      {"never logs in", false, [](ServiceOnAClock&, size_t) {}, 65000},
      {"signed in elsewhere since, never reads", true,
       [](ServiceOnAClock& s, size_t c) {
         s.send(c, login(kAlice, "demo"));
         const size_t newer = s.connect();
         s.send(newer, login(kAlice, "demo"));
       },
       10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceOnAClock service;
    const size_t client = service.connect(c.blocked);
    service.send(client, Packet(mrim::MRIM_CS_HELLO));
    c.setUp(service, client);
    const size_t others = service.connections() - 1;
    // A ping every two seconds, which keeps no one connected past its time.
    const int64_t start = service.now();
    while (service.connections() > others && service.now() - start < 200000) {
      service.send(client, Packet(mrim::MRIM_CS_PING));
      service.advance(2000);
    }
    EXPECT_EQ(service.connections(), others);
    EXPECT_LE(service.now() - start, c.closedWithinMs);
  }
}

TEST(ServiceClock, StatusChangesBeyondTheAllowanceAreMergedIntoTheLatest) {
  localserver::Config config = ServiceOnAClock::defaultConfig();
  config.statusBurst = 4;
  config.statusRefillMs = 1000;
  ServiceOnAClock service(config);
  const size_t alice = service.connect();
  service.send(alice, login(kAlice, "demo"));
  const size_t bob = service.connect();
  service.send(bob, login(kBob, "demo"));
  service.received(alice);

  auto notices = [&] { return statusesOf(service.received(alice), kBob); };
  // Forty changes at one instant, ending on Away: the allowance is told at once, the rest is merged.
  for (int i = 0; i < 40; ++i)
    service.send(bob, packetOf(protocol::ChangeStatus{i % 2 == 0 ? mrim::STATUS_ONLINE : mrim::STATUS_AWAY, {}, 0}));
  EXPECT_EQ(notices().size(), 4u);
  service.advance(1000);
  EXPECT_EQ(notices(), std::vector<uint32_t>{mrim::STATUS_AWAY});
  service.advance(10000);
  EXPECT_TRUE(notices().empty());
}

TEST(ServiceClock, AStopAskedForBeforeTheLoopRunsIsKept) {
  // Mend: a Quit (a SIGTERM right after the service said READY) before Run makes Run return at once
  // instead of being forgotten.
  localserver::EventLoop loop;
  loop.quit();
  auto ran = std::async(std::launch::async, [&] { loop.run(); });
  const bool returned = ran.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) loop.quit();
  EXPECT_TRUE(returned);
}

TEST(ServiceClock, OnlyTheInvisibleValueIsShownAsOfflineToContacts) {
  // Mend: contacts see exactly 0x80000001 as offline and any other status with the invisible bit
  // (such as 0x80000003) as it came, instead of every such status being taken as invisible.
  const struct {
    uint32_t sent;
    uint32_t seen;
  } cases[] = {
      {mrim::STATUS_INVISIBLE_OWN, mrim::STATUS_OFFLINE},
      {mrim::STATUS_FLAG_INVISIBLE | 0x3, mrim::STATUS_FLAG_INVISIBLE | 0x3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ServiceOnAClock service;
    const size_t alice = service.connect();
    service.send(alice, login(kAlice, "demo"));
    const size_t bob = service.connect();
    service.send(bob, login(kBob, "demo"));
    service.received(alice);
    service.send(bob, packetOf(protocol::ChangeStatus{c.sent, {}, 0}));
    EXPECT_EQ(statusesOf(service.received(alice), kBob), std::vector<uint32_t>{c.seen});
  }
}
