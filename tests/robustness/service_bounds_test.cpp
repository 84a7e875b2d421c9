// The local service's bounds across connections and its answers to malformed requests, on a clock
// the test moves: the output held for all clients, output that does not drain, "Server busy" for
// every connection turned away, and requests that must not change an account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/robustness/service_on_a_clock.h"
#include "tools/localserver/codes.h"

using namespace servicetest;
using namespace testsupport;

TEST(ServiceBounds, MalformedOrSelfDirectedRequestsLeaveTheAccountAsItWas) {
  // Mend: a CHANGE_STATUS too short to hold a status is ignored instead of signing the user out.
  ServiceOnAClock service;
  const size_t alice = service.connect();
  service.signIn(alice, kAlice);
  service.send(alice, Packet(mrim::MRIM_CS_CHANGE_STATUS).raw({0x02, 0x00}));
  EXPECT_EQ(service.server().count().signedIn, 1u);
  EXPECT_FALSE(service.closedByService(alice));

  // Mend: an AUTHORIZE of oneself is refused instead of putting the user in their own list.
  service.send(alice, packetOf(protocol::Authorize{"ALICE@kestrix.test"}));
  const std::string list = service.server().execute("contacts " + kAlice);
  EXPECT_EQ(list.find(kAlice), std::string::npos) << list;
  EXPECT_NE(list.find(kBob), std::string::npos) << list;
}

TEST(ServiceBounds, EveryConnectionTurnedAwayIsToldTheServerIsBusy) {
  // Mend: every connection turned away gets "Server busy", however many at once, not only the first 64.
  localserver::Config config = ServiceOnAClock::defaultConfig();
  config.maxClients = 2;
  ServiceOnAClock service(config);
  service.signIn(service.connect(), kAlice);
  service.signIn(service.connect(), kBob);
  std::vector<size_t> late;
  for (int i = 0; i < 150; ++i) late.push_back(service.connect());
  for (size_t c : late) {
    const auto rejects = ofType(service.received(c), mrim::MRIM_CS_LOGIN_REJ);
    ASSERT_EQ(rejects.size(), 1u) << c;
    const auto reject = rejects[0].as<protocol::LoginRej>();
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->reason, localserver::kServerBusy);
  }
  EXPECT_EQ(service.server().count().signedIn, 2u);
}

TEST(ServiceBounds, ConnectionsSigningInAreNotTurnedAwayWhileTheTableHasRoom) {
  // Mend: connections that have not signed in yet are turned away only to make room in a full table.
  localserver::Config config = ServiceOnAClock::defaultConfig();
  config.maxClients = 4;  // three of them for connections that have not signed in
  ServiceOnAClock service(config);
  std::vector<size_t> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(service.connect());
    service.send(clients.back(), Packet(mrim::MRIM_CS_HELLO));
  }
  const std::string mails[] = {kAlice, kBob, kCarol, kAlice};
  for (size_t i = 0; i < 3; ++i) service.send(clients[i], servicetest::login(mails[i], "demo"));
  EXPECT_EQ(service.server().count().signedIn, 3u);
  for (size_t c : clients) EXPECT_TRUE(ofType(service.received(c), mrim::MRIM_CS_LOGIN_REJ).empty()) << c;

  // The table is full and the one still signing in is within its share: the newcomer is turned away.
  const size_t newcomer = service.connect();
  EXPECT_EQ(ofType(service.received(newcomer), mrim::MRIM_CS_LOGIN_REJ).size(), 1u);
  EXPECT_TRUE(ofType(service.received(clients[3]), mrim::MRIM_CS_LOGIN_REJ).empty());
}

TEST(ServiceBounds, OutputHeldForAllClientsStaysWithinItsBudget) {
  // Mend: output waiting for clients that do not read is bounded over all connections, not only per connection.
  localserver::Config config = ServiceOnAClock::defaultConfig();
  config.maxHeldOutputBytes = 512 * 1024;
  ServiceOnAClock service(config);
  const size_t alice = service.connect();
  service.signIn(alice, kAlice);
  const size_t bob = service.connect(true);
  service.signIn(bob, kBob);
  const size_t carol = service.connect(true);
  service.signIn(carol, kCarol);
  const std::string text(16 * 1024, 'x');
  for (uint32_t i = 0; i < 80; ++i) {
    service.send(alice, message(10 + i, i % 2 ? kBob : kCarol, text));
    ASSERT_LE(service.server().count().heldOutput, config.maxHeldOutputBytes) << i;
  }
  EXPECT_LT(service.server().count().signedIn, 3u) << "nobody was cut off at the budget";
  EXPECT_FALSE(service.closedByService(alice));
}

TEST(ServiceBounds, OutputThatDoesNotDrainEndsTheConnectionWhateverElseItSends) {
  // Mend: a client whose queued output does not move for the output time-out is cut off, even while it pings.
  localserver::Config config = ServiceOnAClock::defaultConfig();
  config.outputStallTimeoutMs = 20000;
  ServiceOnAClock service(config);
  const size_t alice = service.connect();
  service.signIn(alice, kAlice);
  const size_t bob = service.connect(true);
  service.signIn(bob, kBob);
  service.send(alice, message(5, kBob, "hello"));
  const int64_t start = service.now();
  while (service.server().count().signedIn == 2 && service.now() - start < 120000) {
    service.send(bob, Packet(mrim::MRIM_CS_PING));
    service.advance(2000);
  }
  EXPECT_LE(service.now() - start, 25000);
  EXPECT_EQ(service.server().count().signedIn, 1u);
}
