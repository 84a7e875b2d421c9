// The connection to a server that takes no more connections: connect() is bounded by
// ConnectTimeout and ended at once by Disconnect.
#include <gtest/gtest.h>

#include "client/client.h"
#include "tests/support/full_backlog.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

struct BusyServer {
  FullBacklogListener busy;
  TKestrix k;
  std::vector<std::string> events;
  BusyServer() {
    k.Host = "127.0.0.1";
    k.Port = busy.port();
    k.OnConnect = [this](TObject*) { events.push_back("connect"); };
    k.OnError = [this](TObject*) { events.push_back("error " + std::to_string(k.FErrorCode)); };
    k.OnDisconnect = [this](TObject*) { events.push_back("disconnect"); };
  }
};

// Mend: Disconnect while connect() waits for a server whose accept queue is full ends the connect
// at once: OnDisconnect follows without an error, and the next Connect is made.
TEST(ConnectBound, DisconnectEndsAConnectInProgress) {
  BusyServer s;
  ASSERT_TRUE(s.busy.full());
  s.k.ConnectTimeout = 0;  // only the Disconnect ends it
  s.k.Connect();
  // The worker has made its socket and waits in connect().
  ASSERT_TRUE(pumpUntil([&] { return !s.k.CurrentSocket()->FSocketPending.load(); }));
  EXPECT_EQ(s.k.SessionPhase(), TSessionPhase::Connecting);
  s.k.Disconnect();
  ASSERT_TRUE(pumpUntil([&] { return !s.events.empty(); }));
  pumpFor(100);
  EXPECT_EQ(s.events, std::vector<std::string>{"disconnect"});

  LoopbackServer server;
  s.k.Port = server.port();
  s.k.Connect();
  ASSERT_TRUE(pumpUntil([&] { return s.events.size() == 2; }));
  EXPECT_EQ(s.events.back(), "connect");
}

// Mend: a connect that does not finish within ConnectTimeout fails with code 2, as a refused one.
TEST(ConnectBound, ConnectPastItsBoundIsCodeTwo) {
  BusyServer s;
  ASSERT_TRUE(s.busy.full());
  s.k.ConnectTimeout = 200;
  s.k.Connect();
  ASSERT_TRUE(pumpUntil([&] { return s.events.size() == 2; }));
  EXPECT_EQ(s.events, (std::vector<std::string>{"error 2", "disconnect"}));
}

}  // namespace
