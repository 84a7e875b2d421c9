// A server that takes the connection and then says nothing: the greeting and the login each wait a
// bounded time, and the socket notices a peer that vanished (TCP keep-alive).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

enum class Step { Greeting, Login };

struct Outcome {
  std::vector<std::string> events;
  void watch(TKestrix& k) {
    k.OnError = [this, &k](TObject*) { events.push_back("error " + std::to_string(k.FErrorCode)); };
    k.OnDisconnect = [this](TObject*) { events.push_back("disconnect"); };
  }
};

// Signs in up to `step` and lets the server stay silent there.
void reachStep(Session& s, Step step) {
  // Stored while not connected, so the OffLine checked after a time-out is a change the time-out
  // made.
  s.k.SetStatus(OnLine);
  ASSERT_TRUE(s.open());
  s.k.SendHello();
  if (step == Step::Login) {
    // The login wait can only be tested once the greeting wait is over, and this ack ends it.
    ASSERT_TRUE(s.feed(packetOf(protocol::HelloAck{30})));
    s.k.SendLogin();
  }
}

TEST(SilentServer, AnUnansweredGreetingOrLoginEndsTheSessionWithCode4) {
  for (const Step step : {Step::Greeting, Step::Login}) {
    SCOPED_TRACE(step == Step::Greeting ? "greeting" : "login");
    Session s;
    // Only the wait under test is short. The other one is ten minutes, so an error within the
    // pump's time must come from the chosen step.
    s.k.GreetingTimeout = step == Step::Greeting ? 50 : 600000;
    s.k.LoginTimeout = step == Step::Login ? 50 : 600000;
    Outcome o;
    o.watch(s.k);
    reachStep(s, step);
    ASSERT_TRUE(pumpUntil([&] { return o.events.size() >= 2; }));
    EXPECT_EQ(o.events, (std::vector<std::string>{"error 4", "disconnect"}));
    EXPECT_EQ(s.k.FStatus, OffLine);
    EXPECT_FALSE(s.k.Connected());
    EXPECT_TRUE(s.server.waitForPeerClose(s.conn));
  }
}

TEST(SilentServer, AnAnswerInTimeEndsTheWait) {
  struct Case {
    const char* name;
    Step step;
    Bytes answer;
  };
  const Case cases[] = {
      {"hello ack", Step::Greeting, packetOf(protocol::HelloAck{30})},
      {"login ack", Step::Login, Packet(mrim::MRIM_CS_LOGIN_ACK)},
      {"login rejection", Step::Login, packetOf(protocol::LoginRej{"Invalid login"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.k.GreetingTimeout = 50;
    s.k.LoginTimeout = 50;
    Outcome o;
    o.watch(s.k);
    reachStep(s, c.step);
    ASSERT_TRUE(s.feed(c.answer));
    // Four times the 50 ms limit, so a wait that was still running would have raised error 4 by
    // now. In the hello ack case no login is sent, and the quiet shows that the login wait does
    // not start with the ack.
    pumpFor(200);
    EXPECT_TRUE(o.events.empty());
    EXPECT_TRUE(s.k.Connected());
  }
}

TEST(SilentServer, TheSessionSocketProbesAnIdlePeer) {
  Session s;
  ASSERT_TRUE(s.open());
  const int fd = s.k.CurrentSocket()->FSocket.load();
  struct Option {
    int level, name, expected;
  };
  // The first probe goes out after 60 idle seconds and further ones 10 seconds apart. After three
  // without an answer the connection is given up, so a vanished peer is noticed after about 60 + 3
  // * 10 = 90 seconds.
  const Option options[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                            {IPPROTO_TCP, TCP_KEEPIDLE, 60},
                            {IPPROTO_TCP, TCP_KEEPINTVL, 10},
                            {IPPROTO_TCP, TCP_KEEPCNT, 3}};
  for (const Option& o : options) {
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(::getsockopt(fd, o.level, o.name, &value, &size), 0);
    EXPECT_EQ(value, o.expected) << o.name;
  }
}

}  // namespace
