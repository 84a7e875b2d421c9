// The session controller without a window: the phases a session goes through, the status it signs
// in with whoever starts it, the switch to another account while a session closes, and what starts
// a reconnect; against the tests' loopback server, with a scripted clock and 1-ms waits.
#include "startup/session_controller.h"

#include <gtest/gtest.h>

#include "platform/tcp_client.h"
#include "protocol/mrim.h"
#include "startup/reconnect_policy.h"
#include "tests/app/line_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace std::chrono_literals;
using startup::SessionController;
using testsupport::LoopbackServer;
using testsupport::Packet;
using testsupport::pumpUntil;
using Phase = SessionController::Phase;

namespace {

struct ControllerUnderTest {
  LoopbackServer server;
  TKestrix k;
  startup::KestrixSignals events{k};
  SessionController session{k, events};
  std::vector<Phase> phases;
  qint64 now = 0;
  std::optional<protocol::Login2> lastLogin;

  ControllerUnderTest() {
    k.Host = server.address();
    k.Port = server.port();
    k.Mail = "alice@host.test";
    k.PassWord = "pw";
    k.SendGap = 0;
    QObject::connect(&session, &SessionController::phaseChanged, [this](Phase p) { phases.push_back(p); });
  }
  void enableReconnect() {
    session.enableReconnect(
        {1ms, 8ms, 0, 60000ms}, [] { return 0.5; }, [this] { return now; });
  }
  // Answers the greeting on a connection; returns the mail and the status of the login.
  std::pair<std::string, uint32_t> signIn(int connection) {
    if (!server.waitForConnection(connection)) return {"", ~0u};
    server.send(testsupport::packetOf(protocol::HelloAck{30}), connection);
    auto packets = server.waitForPackets(2, connection);
    const auto login = packets.size() < 2 ? std::nullopt : packets[1].as<protocol::Login2>();
    lastLogin = login;
    if (!login) return {"", ~0u};
    server.send(Packet(mrim::MRIM_CS_LOGIN_ACK), connection);
    return {login->login, login->status};
  }
  // The server goes away; the next session finds it through `redirector`.
  void loseServerBehind(const apptest::LineServer& redirector) {
    k.MRIMHost = "127.0.0.1";
    k.MRIMPort = redirector.port();
    server.close(0);
  }
  bool signedIn() {
    return pumpUntil([&] { return session.phase() == Phase::SignedIn; });
  }
};

}  // namespace

TEST(SessionController, PhasesOfASessionLostAndStartedAgainWithTheChosenStatus) {
  ControllerUnderTest t;
  t.enableReconnect();
  t.session.chooseStatus(Away);
  t.session.connectToServer();
  EXPECT_EQ(t.session.phase(), Phase::Connecting);
  EXPECT_EQ(t.signIn(0).second, mrim::STATUS_AWAY);
  ASSERT_TRUE(t.signedIn());

  // The server goes away: a wait, then the next session through the redirector, as away.
  apptest::LineServer redirector("127.0.0.1:" + std::to_string(t.server.port()) + "\n");
  t.loseServerBehind(redirector);
  ASSERT_TRUE(t.server.waitForConnection(1));
  EXPECT_EQ(t.signIn(1).second, mrim::STATUS_AWAY);
  ASSERT_TRUE(t.signedIn());
  EXPECT_EQ(t.phases, (std::vector<Phase>{Phase::Connecting, Phase::SignedIn, Phase::Offline, Phase::Waiting,
                                          Phase::Offline, Phase::Connecting, Phase::SignedIn}));

  // OffLine ends it for good.
  t.session.chooseStatus(OffLine);
  EXPECT_EQ(t.session.phase(), Phase::Closing);
  ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
  EXPECT_TRUE(t.server.waitForPeerClose(1));
  testsupport::pumpFor(30);
  EXPECT_FALSE(t.session.reconnect().waiting());
  EXPECT_EQ(t.server.connectionCount(), 2);
}

TEST(SessionController, EverySessionSignsInWithTheChosenStatusAndOffLineStillSignsOff) {
  // Mend: a session started after one ended unasked (a late redirector answer, or Connect after
  // Disconnect) signs in with the chosen status instead of OffLine, and OffLine then signs off.
  const struct {
    const char* name;
    std::function<void(ControllerUnderTest&, uint16_t redirectorPort)> restart;
  } rows[] = {
      {"late redirector answer after the server closed",
       [](ControllerUnderTest& t, uint16_t port) {
         t.server.close(0);
         ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
         t.k.MRIMHost = "127.0.0.1";
         t.k.MRIMPort = port;
         t.k.RequestHost();  // the answer of a query made before
       }},
      {"Disconnect, then Connect",
       [](ControllerUnderTest& t, uint16_t) {
         t.session.disconnectFromServer();
         ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
         t.session.connectToServer();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerUnderTest t;
    apptest::LineServer redirector("127.0.0.1:" + std::to_string(t.server.port()) + "\n");
    t.session.chooseStatus(Away);
    t.session.connectToServer();
    EXPECT_EQ(t.signIn(0).second, mrim::STATUS_AWAY);
    ASSERT_TRUE(t.signedIn());
    row.restart(t, redirector.port());
    EXPECT_EQ(t.signIn(1).second, mrim::STATUS_AWAY);
    ASSERT_TRUE(t.signedIn());
    EXPECT_EQ(t.k.FStatus, Away);
    t.session.chooseStatus(OffLine);
    EXPECT_TRUE(t.server.waitForPeerClose(1));
    ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
  }
}

TEST(SessionController, AReconnectKeepsATypedStatus) {
  // Mend: a reconnect signs in with the typed status the user set (type, title and description),
  // not the plain status it stands for.
  ControllerUnderTest t;
  t.k.ProtocolVersion = 16;
  t.k.UTF8Text = true;
  t.enableReconnect();
  t.session.chooseStatus(OnLine);
  t.k.SetXStatus("STATUS_DND", "Не беспокоить", "до 18:00");
  t.session.connectToServer();
  EXPECT_EQ(t.signIn(0).second, mrim::STATUS_OTHER);
  ASSERT_TRUE(t.signedIn());

  apptest::LineServer redirector("127.0.0.1:" + std::to_string(t.server.port()) + "\n");
  t.loseServerBehind(redirector);
  EXPECT_EQ(t.signIn(1).second, mrim::STATUS_OTHER);
  ASSERT_TRUE(t.signedIn());
  EXPECT_EQ(t.k.XStatus(), (TXStatus{"STATUS_DND", "Не беспокоить", "до 18:00"}));
}

TEST(SessionController, EveryOtherWayASessionStartsAgainKeepsATypedStatus) {
  // Mend: a switch to another account (directly or through the redirector) and restartSession
  // sign in with the typed status the user set, not the plain status it stands for.
  const struct {
    const char* name;
    std::function<void(ControllerUnderTest&, uint16_t redirectorPort)> restart;
  } rows[] = {
      {"another account", [](ControllerUnderTest& t, uint16_t) { t.session.switchAccount(false); }},
      {"another account through the redirector",
       [](ControllerUnderTest& t, uint16_t port) {
         t.k.MRIMHost = "127.0.0.1";
         t.k.MRIMPort = port;
         t.session.switchAccount(true);
       }},
      {"the start-up sequence for another account",
       [](ControllerUnderTest& t, uint16_t port) {
         t.k.MRIMHost = "127.0.0.1";
         t.k.MRIMPort = port;
         t.session.startFromRedirector = [&t, port](TStatusClient status) {
           platform::TTcpClient probe;
           probe.RemoteHost = "127.0.0.1";
           probe.RemotePort = port;
           t.session.startThroughRedirector(probe, status);
         };
         t.session.switchAccount(true);
       }},
      {"restartSession after the server closed",
       [](ControllerUnderTest& t, uint16_t port) {
         t.server.close(0);
         ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
         t.k.MRIMHost = "127.0.0.1";
         t.k.MRIMPort = port;
         startup::restartSession(t.k, OnLine);
       }},
  };
  const TXStatus typed{"STATUS_DND", "Не беспокоить", "до 18:00"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerUnderTest t;
    t.k.ProtocolVersion = 16;
    t.k.UTF8Text = true;
    apptest::LineServer redirector("127.0.0.1:" + std::to_string(t.server.port()) + "\n");
    t.session.chooseStatus(OnLine);
    t.session.chooseTypedStatus(typed.Type, typed.Title, typed.Description);
    t.session.connectToServer();
    EXPECT_EQ(t.signIn(0).second, mrim::STATUS_OTHER);
    ASSERT_TRUE(t.signedIn());
    row.restart(t, redirector.port());
    EXPECT_EQ(t.signIn(1).second, mrim::STATUS_OTHER);
    ASSERT_TRUE(t.lastLogin);
    EXPECT_EQ(t.lastLogin->statusText.type, typed.Type);
    ASSERT_TRUE(t.signedIn());
    EXPECT_EQ(t.k.XStatus(), typed);
  }
}

TEST(SessionController, AnotherAccountSignsInOnceTheRunningSessionHasClosed) {
  ControllerUnderTest t;
  t.enableReconnect();
  int switches = 0;
  QObject::connect(&t.session, &SessionController::switchStarting, [&] {
    ++switches;
    EXPECT_FALSE(t.k.Connected());  // the old session has ended when the new one starts
  });
  t.session.connectToServer();
  EXPECT_EQ(t.signIn(0).first, "alice@host.test");
  ASSERT_TRUE(t.signedIn());
  t.session.chooseStatus(OffLine);  // a chosen OffLine becomes OnLine for the new account
  ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
  t.session.connectToServer();
  EXPECT_EQ(t.signIn(1).first, "alice@host.test");
  ASSERT_TRUE(t.signedIn());

  t.k.Mail = "bob@host.test";
  t.session.switchAccount(false);
  EXPECT_TRUE(t.session.switchPending());
  EXPECT_EQ(t.session.phase(), Phase::Closing);
  const auto [mail, status] = t.signIn(2);
  EXPECT_EQ(mail, "bob@host.test");
  EXPECT_EQ(status, mrim::STATUS_ONLINE);
  ASSERT_TRUE(t.signedIn());
  EXPECT_EQ(switches, 1);
  EXPECT_FALSE(t.session.switchPending());
  EXPECT_FALSE(t.session.reconnect().waiting());  // the switch's close is no lost session
  EXPECT_EQ(t.server.connectionCount(), 3);
}

TEST(SessionController, WhatStartsAReconnectAndWhatDoesNot) {
  // Mend: a socket that could not be made (error 1) is a lost session like any other.
  const struct {
    const char* name;
    std::function<void(ControllerUnderTest&)> end;
    bool reconnects;
  } rows[] = {
      {"the server closes", [](ControllerUnderTest& t) { t.server.close(0); }, true},
      {"no socket could be made",
       [](ControllerUnderTest& t) {
         t.session.disconnectFromServer();
         ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
         t.session.chooseStatus(OnLine);  // reconnects allowed again, nothing connects yet
         t.k.FErrorCode = client::kErrorSocketNotCreated;
         t.k.OnError(&t.k);
       },
       true},
      {"the login is refused",
       [](ControllerUnderTest& t) {
         t.server.send(testsupport::packetOf(protocol::LoginRej{"Invalid login"}));
         t.server.close(0);
       },
       false},
      {"signed in elsewhere",
       [](ControllerUnderTest& t) {
         t.server.send(testsupport::packetOf(protocol::Logout{0x10}));
         t.server.close(0);
       },
       false},
      {"the user disconnects", [](ControllerUnderTest& t) { t.session.disconnectFromServer(); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerUnderTest t;
    t.enableReconnect();
    std::vector<qint64> waits;
    QObject::connect(&t.session, &SessionController::reconnectWaitStarted, [&](qint64 ms) { waits.push_back(ms); });
    t.session.connectToServer();
    t.signIn(0);
    ASSERT_TRUE(t.signedIn());
    row.end(t);
    if (row.reconnects) {
      ASSERT_TRUE(pumpUntil([&] { return t.server.connectionCount() == 2; }));
      EXPECT_EQ(waits, std::vector<qint64>{1});
    } else {
      ASSERT_TRUE(pumpUntil([&] { return t.session.phase() == Phase::Offline; }));
      testsupport::pumpFor(30);
      EXPECT_TRUE(waits.empty());
      EXPECT_EQ(t.server.connectionCount(), 1);
    }
  }
}
