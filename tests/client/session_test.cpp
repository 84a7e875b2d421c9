// The session spine: login bytes, own status, the connection lifecycle, pings, dispatch and FSeq.
#include "tests/support/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

struct StatusCase {
  TStatusClient status;
  uint32_t wire;
};

// Mend: invisible is sent as 0x80000001 at login and on a status change, the one value servers hide.
TEST(Login, CarriesTheAccountAndTheWireStatusOfTheStoredStatus) {
  const StatusCase cases[] = {{OffLine, 0}, {OnLine, 1}, {Away, 2}, {Invisible, 0x80000001}};
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Session s;
    s.k.Mail = "user@mail.ru";
    s.k.PassWord = "pw";
    s.k.Caption = "Kestrix";
    s.k.SetStatus(c.status);  // not connected: only stored
    EXPECT_EQ(s.k.Seq(), 0u);
    ASSERT_TRUE(s.open());
    s.k.SendLogin();
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 1u);
    const auto& h = sent[0].header;
    EXPECT_EQ(h.Magic, 0xDEADBEEFu);
    EXPECT_EQ(h.Version, 0x0001000Du);
    EXPECT_EQ(h.Seq, 0u);
    EXPECT_EQ(h.MsgType, mrim::MRIM_CS_LOGIN2);
    EXPECT_EQ(h.FromPort, s.server.port());
    in_addr local{};
    ASSERT_EQ(::inet_pton(AF_INET, s.k.CurrentSocket()->FLocalAddress.c_str(), &local), 1);
    EXPECT_EQ(std::memcmp(h.FromAddress.data(), &local, 4), 0);
    EXPECT_EQ(h.Reserved, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(sent[0].payload,
              payloadOf(protocol::Login2{"user@mail.ru", "pw", c.wire, "onLine", "Kestrix", {}, 0, "", ""}));
    EXPECT_EQ(s.k.Seq(), 1u);
  }
}

TEST(SetStatus, RulesBeforeAndAfterTheLogin) {
  Session s;
  ASSERT_TRUE(s.open());
  s.k.SendHello();
  s.k.SetStatus(Away);  // connected, but no login yet: stored only
  s.k.SetStatus(Away);  // the same status: nothing
  EXPECT_EQ(s.k.Seq(), 1u);
  s.k.SendLogin();
  s.k.SetStatus(Invisible);
  s.k.SetStatus(Invisible);
  s.k.SetStatus(OnLine);
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header.MsgType, mrim::MRIM_CS_HELLO);
  EXPECT_EQ(sent[0].raw.size(), 44u);
  EXPECT_EQ(sent[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  const auto login = sent[1].as<protocol::Login2>();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->login, "");
  EXPECT_EQ(login->password, "");
  EXPECT_EQ(login->status, 2u);
  EXPECT_EQ(sent[2].header.MsgType, mrim::MRIM_CS_CHANGE_STATUS);
  EXPECT_EQ(sent[2].header.Seq, 2u);
  EXPECT_EQ(sent[2].payload, payloadOf(protocol::ChangeStatus{0x80000001, {}, 0}));
  EXPECT_EQ(sent[3].header.Seq, 3u);
  EXPECT_EQ(sent[3].payload, payloadOf(protocol::ChangeStatus{1, {}, 0}));
  EXPECT_EQ(s.k.Seq(), 4u);

  int disconnects = 0;
  s.k.OnDisconnect = [&](TObject*) { ++disconnects; };
  s.k.SetStatus(OffLine);  // no packet; the connection ends
  ASSERT_TRUE(pumpUntil([&] { return disconnects == 1; }));
  EXPECT_EQ(s.k.FStatus, OffLine);
  EXPECT_FALSE(s.k.Connected());
  EXPECT_TRUE(s.take().empty());
  EXPECT_EQ(s.k.Seq(), 4u);
}

TEST(Connection, RefusedGivesConnectionThenErrorWhileStillConnectedThenDisconnect) {
  TKestrix k;
  k.Host = "127.0.0.1";
  k.Port = LoopbackServer::unusedPort();
  k.SetStatus(OnLine);
  std::vector<std::string> events;
  k.OnConnection = [&](TObject*) { events.push_back("connection"); };
  k.OnConnect = [&](TObject*) { events.push_back("connect"); };
  k.OnError = [&](TObject*) {
    events.push_back("error " + std::to_string(k.FErrorCode) + (k.Connected() ? " connected" : " closed") + " status " +
                     std::to_string(k.FStatus));
    k.Connect();  // still connected: nothing, not even OnConnection
  };
  k.OnDisconnect = [&](TObject*) { events.push_back(k.Connected() ? "disconnect connected" : "disconnect closed"); };
  k.Connect();
  ASSERT_TRUE(pumpUntil([&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"connection", "error 2 connected status 0", "disconnect closed"}));
  EXPECT_EQ(k.CurrentSocket()->FError.load(), 2);
  EXPECT_EQ(k.CurrentSocket()->FSocket.load(), -1);
}

// A failed name lookup gives 0.0.0.0; a local service listening on the port must not answer it.
TEST(Connection, NoAddressIsNotTakenForThisMachine) {
  const int running = platform::TThread::RunningCount();
  LoopbackServer local;
  TKestrix k;
  k.Host = "0.0.0.0";
  k.Port = local.port();
  k.MRIMHost = "0.0.0.0";
  k.MRIMPort = local.port();
  std::vector<std::string> events;
  k.OnConnect = [&](TObject*) { events.push_back("connect"); };
  k.OnError = [&](TObject*) { events.push_back("error " + std::to_string(k.FErrorCode)); };
  k.OnDisconnect = [&](TObject*) { events.push_back("disconnect"); };
  k.OnErrorRequestHost = [&](TObject*) { events.push_back("request error " + std::to_string(k.FErrorCode)); };
  k.Connect();
  ASSERT_TRUE(pumpUntil([&] { return events.size() >= 2; }));
  k.RequestHost();
  ASSERT_TRUE(pumpUntil([&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"error 2", "disconnect", "request error 2"}));
  ASSERT_TRUE(pumpUntil([&] { return platform::TThread::RunningCount() == running; }));
  EXPECT_EQ(local.connectionCount(), 0);
}

TEST(Connection, ConnectWhileConnectedRaisesNothing) {
  Session s;
  int connections = 0;
  s.k.OnConnection = [&](TObject*) { ++connections; };
  ASSERT_TRUE(s.open());
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(::getsockopt(s.k.CurrentSocket()->FSocket.load(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_NE(nodelay, 0);  // no Nagle delay on the messaging connection
  const auto worker = s.k.CurrentSocket();
  s.k.Connect();
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(s.k.CurrentSocket(), worker);
}

// A second Connect right after the first, before its worker has made its socket (the start-up
// answers OnRequestHost and OnRecievedHost this way), must not open a second connection.
TEST(Connection, ConnectBeforeTheWorkerRunsIsStillOneConnection) {
  for (int round = 0; round < 20; ++round) {
    LoopbackServer server;
    TKestrix k;
    k.Host = server.address();
    k.Port = server.port();
    int connections = 0, connects = 0;
    k.OnConnection = [&](TObject*) { ++connections; };
    k.OnConnect = [&](TObject*) { ++connects; };
    k.Connect();
    EXPECT_TRUE(k.Connected());
    k.Connect();
    ASSERT_TRUE(pumpUntil([&] { return connects == 1; }));
    ASSERT_TRUE(server.waitForConnection(0));
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(server.connectionCount(), 1);
  }
}

// A stop right after Connect (usually before the worker has run) ends that attempt, whatever point
// the worker had reached, and the next Connect starts afresh.
TEST(Connection, StopRightAfterConnectAllowsAFreshConnect) {
  LoopbackServer server;
  TKestrix k;
  k.Host = server.address();
  k.Port = server.port();
  k.Connect();
  const auto first = k.CurrentSocket();
  k.Disconnect();
  // Over once its worker has ended: its socket is closed and, if it made one, its disconnect
  // notification is handled. Until then the worker may still make its socket and be closing.
  ASSERT_TRUE(pumpUntil([&] { return first->Finished() && !k.Connected() && !k.Closing(); }));
  k.Connect();
  EXPECT_NE(k.CurrentSocket(), first);
  ASSERT_TRUE(pumpUntil([&] { return k.Connected() && k.CurrentSocket()->FSocket.load() != -1; }));
}

TEST(Connection, StopAfterConnectGivesExactlyOneDisconnectAndOneClose) {
  // Workers of earlier tests in this process may still be closing their sockets.
  ASSERT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; }));
  const int openBefore = TClientSocket::OpenSocketCount();
  Session s;
  int disconnects = 0;
  s.k.OnDisconnect = [&](TObject*) { ++disconnects; };
  ASSERT_TRUE(s.open());
  EXPECT_EQ(TClientSocket::OpenSocketCount(), openBefore + 1);
  s.k.Disconnect();
  s.k.Disconnect();
  ASSERT_TRUE(s.server.waitForPeerClose(s.conn));
  ASSERT_TRUE(pumpUntil([&] { return s.k.CurrentSocket()->Finished(); }));
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(TClientSocket::OpenSocketCount(), openBefore);
  EXPECT_FALSE(s.k.Connected());
  s.k.Disconnect();  // an ended worker: nothing follows
  pumpFor(20);
  EXPECT_EQ(disconnects, 1);

  TKestrix idle;
  idle.Disconnect();  // no worker at all
  EXPECT_FALSE(idle.Connected());
}

TEST(Connection, ServerClosingEndsTheSessionLikeAStop) {
  Session s;
  ASSERT_TRUE(s.open());
  s.k.SendHello();
  ASSERT_TRUE(s.feed(packetOf(protocol::HelloAck{30})));
  ASSERT_TRUE(s.k.Window().HasTimer(1));
  s.k.SendLogin();
  ASSERT_TRUE(pumpUntil([&] { return s.k.QueuedPackets() == 0; }));  // the login has left
  bool down = false;
  s.k.OnDisconnect = [&](TObject*) { down = true; };
  s.server.close(s.conn);
  ASSERT_TRUE(pumpUntil([&] { return down; }));
  EXPECT_FALSE(s.k.Window().HasTimer(1));
  EXPECT_EQ(s.k.FStatus, OffLine);

  // Every sender now does nothing at all.
  const uint32_t seq = s.k.Seq();
  s.k.SendHello();
  s.k.SendLogin();
  s.k.SendMessage("a@b.c", "x");
  s.k.SendAuthorizeRequest("a@b.c", "x");
  s.k.SendTyping("a@b.c");
  s.k.Authorize("a@b.c");
  s.k.RemoveContact("a@b.c", "", 0, 0);
  s.k.SetStatus(Away);
  int pings = 0;
  s.k.OnPing = [&](TObject*) { ++pings; };
  s.k.Window().Perform(platform::WM_TIMER, 1, 0);
  EXPECT_EQ(pings, 0);
  EXPECT_EQ(s.k.Seq(), seq);
  EXPECT_EQ(s.k.IDList().Count(), 0u);
  EXPECT_EQ(s.k.ModifyContactList().Count(), 0u);
  EXPECT_EQ(s.take().size(), 2u);  // only the hello and the login from before
}

TEST(Ping, HelloAckArmsTheTimerAndEachFiringSendsTheNextSeq) {
  Session s;
  ASSERT_TRUE(s.open());
  int hellos = 0, pings = 0;
  s.k.OnHello = [&](TObject*) { ++hellos; };
  s.k.OnPing = [&](TObject*) { ++pings; };
  s.k.SendHello();
  ASSERT_TRUE(s.feed(packetOf(protocol::HelloAck{30})));
  EXPECT_EQ(hellos, 1);
  EXPECT_EQ(s.k.PingPeriod(), 30000);
  EXPECT_EQ(s.k.Window().TimerInterval(1), 30000);
  EXPECT_EQ(s.k.Window().Perform(platform::WM_TIMER, 1, 0), 0);
  s.k.Window().Perform(platform::WM_TIMER, 1, 0);
  EXPECT_EQ(pings, 2);
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(sent[i].header.MsgType, mrim::MRIM_CS_PING);
    EXPECT_EQ(sent[i].header.Seq, i);
    EXPECT_EQ(sent[i].raw.size(), 44u);
  }

  ASSERT_TRUE(s.feed(packetOf(protocol::ConnectionParams{5})));
  EXPECT_EQ(s.k.Window().TimerInterval(1), 5000);
  EXPECT_EQ(hellos, 1);  // no event for the new period

  // A period of 0 (also from a packet without payload): no ping timer at all.
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_CONNECTION_PARAMS)));
  EXPECT_EQ(s.k.PingPeriod(), 0);
  EXPECT_FALSE(s.k.Window().HasTimer(1));
  ASSERT_TRUE(s.feed(packetOf(protocol::HelloAck{60})));
  EXPECT_EQ(s.k.Window().TimerInterval(1), 60000);
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_HELLO_ACK)));
  EXPECT_EQ(hellos, 3);
  EXPECT_FALSE(s.k.Window().HasTimer(1));
}

TEST(Dispatch, LoginAnswersAndLogout) {
  Session s;
  s.k.SetStatus(OnLine);
  ASSERT_TRUE(s.open());
  std::vector<std::string> events;
  s.k.OnSuccesAuthorize = [&](TObject*) { events.push_back("ok status " + std::to_string(s.k.FStatus)); };
  s.k.OnErrorAuthorize = [&](TObject*, std::string reason) { events.push_back("rejected '" + reason + "'"); };
  s.k.OnLogOut = [&](TObject*, Cardinal reason) { events.push_back("logout " + std::to_string(reason)); };
  ASSERT_TRUE(s.feed(packetOf(protocol::HelloAck{30})));
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_LOGIN_ACK)));
  ASSERT_TRUE(s.feed(packetOf(protocol::LoginRej{"Invalid login"})));
  EXPECT_EQ(s.k.FStatus, OffLine);
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_LOGIN_REJ)));  // no reason at all
  ASSERT_TRUE(s.feed(packetOf(protocol::Logout{16})));
  EXPECT_EQ(events, (std::vector<std::string>{"ok status 1", "rejected 'Invalid login'", "rejected ''", "logout 16"}));
  EXPECT_TRUE(s.k.Connected());  // neither answer ends the connection
  EXPECT_TRUE(s.k.Window().HasTimer(1));
}

TEST(Dispatch, UnknownAndDroppedTypesAreReadWholeAndSkipped) {
  Session s;
  ASSERT_TRUE(s.open());
  Cardinal mails = 0;
  s.k.OnMailBoxStatus = [&](TObject*, Cardinal n) { mails = n; };
  // Payloads that would mean something to another handler; the next packet must still line up.
  ASSERT_TRUE(s.feed(concat({Packet(0x7777).ul(0x1033).ul(44).lps("not a header"),
                             packetOf(protocol::AddContactAck{0, 12}), packetOf(protocol::MailboxStatus{3})})));
  EXPECT_EQ(mails, 3u);
  EXPECT_TRUE(s.k.Connected());
}

TEST(Dispatch, PacketsDeliveredByteByByteAreReassembled) {
  Session s;
  ASSERT_TRUE(s.open());
  std::vector<Cardinal> mails;
  s.k.OnMailBoxStatus = [&](TObject*, Cardinal n) { mails.push_back(n); };
  const Bytes stream = concat({packetOf(protocol::MailboxStatus{1}), packetOf(protocol::MailboxStatus{2})});
  // The component reads on this thread, so the server side is fed from another one.
  std::thread feeder([&] {
    for (uint8_t b : stream) s.server.send(Bytes{b}, s.conn);
  });
  ASSERT_TRUE(pumpUntil([&] { return mails.size() == 2; }));
  feeder.join();
  EXPECT_EQ(mails, (std::vector<Cardinal>{1, 2}));
  EXPECT_EQ(s.k.FErrorCode, 0);
}

TEST(Seq, StartsAtZeroAndContinuesAcrossAReconnect) {
  Session s;
  ASSERT_TRUE(s.open());
  s.k.SendHello();
  s.k.SendHello();
  auto first = s.take();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].header.Seq, 0u);
  EXPECT_EQ(first[1].header.Seq, 1u);
  ASSERT_TRUE(s.close());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.conn, 1);
  s.k.SendHello();
  auto second = s.take();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].header.Seq, 2u);
}

TEST(Connection, ReconnectFromOnDisconnect) {
  Session s;
  int connects = 0;
  s.k.OnConnect = [&](TObject*) { ++connects; };
  ASSERT_TRUE(s.open());
  bool again = true;
  s.k.OnDisconnect = [&](TObject*) {
    if (again) s.k.Connect();  // replaces the worker whose notification is running
    again = false;
  };
  s.k.Disconnect();
  ASSERT_TRUE(s.server.waitForConnection(1));
  ASSERT_TRUE(pumpUntil([&] { return connects == 2; }));
  EXPECT_TRUE(s.k.Connected());
}

TEST(Connection, HandlerExceptionEndsTheRunWithoutOnDisconnect) {
  Session s;
  s.k.SetStatus(Away);
  ASSERT_TRUE(s.open());
  int disconnects = 0;
  s.k.OnDisconnect = [&](TObject*) { ++disconnects; };
  s.k.OnHello = [](TObject*) { throw std::runtime_error("handler failed"); };
  s.server.send(concat({packetOf(protocol::HelloAck{30}), packetOf(protocol::MailboxStatus{1})}), s.conn);
  ASSERT_TRUE(s.server.waitForPeerClose(s.conn));
  ASSERT_TRUE(pumpUntil([&] { return s.k.CurrentSocket()->Finished(); }));
  pumpFor(20);
  EXPECT_EQ(disconnects, 0);
  EXPECT_FALSE(s.k.Connected());
  EXPECT_EQ(s.k.FStatus, Away);
  EXPECT_TRUE(s.k.Window().HasTimer(1));
}

}  // namespace

namespace {

// Mend: Connect right after Disconnect is remembered and made once the old connection's
// OnDisconnect has been raised, instead of being dropped.
TEST(SessionLife, ConnectRightAfterDisconnectIsMadeAfterOnDisconnect) {
  testsupport::Session s;
  std::vector<std::string> events;
  s.k.OnDisconnect = [&](TObject*) { events.push_back("disconnect"); };
  s.k.OnConnection = [&](TObject*) { events.push_back("connection"); };
  ASSERT_TRUE(s.open());
  events.clear();
  s.k.Disconnect();
  s.k.Connect();
  ASSERT_TRUE(s.server.waitForConnection(s.conn + 1));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.k.Connected() && events.size() == 2; }));
  EXPECT_EQ(events, (std::vector<std::string>{"disconnect", "connection"}));

  // A Disconnect after it takes the remembered Connect back.
  s.k.Disconnect();
  s.k.Connect();
  s.k.Disconnect();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return events.size() == 3; }));
  testsupport::pumpFor(100);
  EXPECT_EQ(events.back(), "disconnect");
  EXPECT_FALSE(s.k.Connected());
}

// Mend: a removal still pending when its session ended does not take the next session's answer.
TEST(SessionLife, APendingRemovalDoesNotOutliveItsSession) {
  testsupport::Session s;
  std::vector<std::string> removed;
  s.k.OnModifyContact = [&](TObject*, Cardinal, Cardinal, std::string email, std::string) { removed.push_back(email); };
  ASSERT_TRUE(s.open());
  s.k.RemoveContact("old@x", "", 1, 0);
  ASSERT_TRUE(s.close());
  ASSERT_TRUE(s.open());
  s.k.RemoveContact("new@x", "", 2, 0);
  ASSERT_TRUE(s.feed(testsupport::packetOf(protocol::ModifyContactAck{0})));
  EXPECT_EQ(removed, std::vector<std::string>{"new@x"});
}

}  // namespace
