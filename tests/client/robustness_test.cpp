// Peers that misbehave: an oversized packet, a stall in the middle of a packet, an end inside a
// header or payload, a peer that vanishes or stops reading while the client sends, and a component
// destroyed while its worker is still busy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <csignal>
#include <functional>
#include <memory>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "startup/kestrix_signals.h"
#include "tests/support/hand_accepted_peer.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

struct Outcome {
  std::vector<std::string> events;
  void watch(TKestrix& k) {
    k.OnError = [this, &k](TObject*) { events.push_back("error " + std::to_string(k.FErrorCode)); };
    k.OnDisconnect = [this](TObject*) { events.push_back("disconnect"); };
  }
};

TEST(Robustness, HeaderAnnouncingMoreThanTheCapEndsTheConnection) {
  for (const uint32_t length : {mrim::MAX_PAYLOAD_LENGTH + 1, 0xFFFFFFFFu}) {
    Session s;
    Outcome o;
    o.watch(s.k);
    int hellos = 0;
    s.k.OnHello = [&](TObject*) { ++hellos; };
    ASSERT_TRUE(s.open());
    s.server.send(
        concat({Packet(mrim::MRIM_CS_HELLO_ACK).ul(1).forceDataLength(length), packetOf(protocol::HelloAck{30})}),
        s.conn);
    ASSERT_TRUE(pumpUntil([&] { return o.events.size() == 2; }));
    EXPECT_EQ(o.events, (std::vector<std::string>{"error 4", "disconnect"}));
    EXPECT_EQ(hellos, 0);  // nothing after the bad header is trusted
    EXPECT_TRUE(s.server.waitForPeerClose(s.conn));
  }
}

TEST(Robustness, PeerStallingInsideAPacketEndsTheConnectionAfterTheReadTimeout) {
  const Bytes whole = packetOf(protocol::UserInfo{{{"key", "value"}}});
  for (const size_t sent : {size_t{20}, size_t{50}}) {  // inside the header, inside the payload
    SCOPED_TRACE(sent);
    Session s;
    s.k.ReadTimeout = 100;
    Outcome o;
    o.watch(s.k);
    int keys = 0;
    s.k.OnKeyRead = [&](TObject*, std::string, std::string) { ++keys; };
    ASSERT_TRUE(s.open());
    s.server.send(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sent)), s.conn);
    ASSERT_TRUE(pumpUntil([&] { return o.events.size() == 2; }));
    EXPECT_EQ(o.events, (std::vector<std::string>{"error 4", "disconnect"}));
    EXPECT_EQ(keys, 0);
  }
}

// An error handler may run a nested event loop (a message box, say); what the peer sends meanwhile
// belongs to a stream that lost its framing and must not be read as packets.
TEST(Robustness, NothingIsReadAfterTheStallErrorEvenFromANestedLoop) {
  Session s;
  s.k.ReadTimeout = 100;
  Outcome o;
  o.watch(s.k);
  std::vector<Cardinal> mails;
  s.k.OnMailBoxStatus = [&](TObject*, Cardinal n) { mails.push_back(n); };
  const auto error = s.k.OnError;
  s.k.OnError = [&](TObject* sender) {
    error(sender);
    s.server.send(packetOf(protocol::MailboxStatus{666}), s.conn);
    pumpUntil([&] { return o.events.size() == 2; });
  };
  ASSERT_TRUE(s.open());
  const Bytes whole = packetOf(protocol::MailboxStatus{1});
  s.server.send(Bytes(whole.begin(), whole.begin() + 20), s.conn);
  ASSERT_TRUE(pumpUntil([&] { return o.events.size() == 2; }));
  EXPECT_EQ(o.events, (std::vector<std::string>{"error 4", "disconnect"}));
  EXPECT_TRUE(mails.empty());
}

TEST(Robustness, EventLoopRunsWhileAPacketIsIncomplete) {
  Session s;
  s.k.ReadTimeout = 600000;
  Outcome o;
  o.watch(s.k);
  Cardinal mails = 0;
  s.k.OnMailBoxStatus = [&](TObject*, Cardinal n) { mails = n; };
  ASSERT_TRUE(s.open());
  const Bytes whole = packetOf(protocol::MailboxStatus{7});
  s.server.send(Bytes(whole.begin(), whole.begin() + 30), s.conn);
  // Seen from this very loop: the first part has been taken while the rest is still missing.
  ASSERT_TRUE(pumpUntil([&] { return KestrixTestAccess::pending(s.k) == 30; }));
  s.server.send(Bytes(whole.begin() + 30, whole.end()), s.conn);
  ASSERT_TRUE(pumpUntil([&] { return mails == 7; }));
  EXPECT_EQ(KestrixTestAccess::pending(s.k), 0u);
  EXPECT_TRUE(o.events.empty());
}

TEST(Robustness, PeerEndingInsideAHeaderIsCodeFourThenTheWorkerEnds) {
  Session s;
  Outcome o;
  o.watch(s.k);
  ASSERT_TRUE(s.open());
  const Bytes whole = Packet(mrim::MRIM_CS_LOGIN_ACK);
  s.server.send(Bytes(whole.begin(), whole.begin() + 30), s.conn);
  s.server.close(s.conn);
  ASSERT_TRUE(pumpUntil([&] { return o.events.size() == 2; }));
  EXPECT_EQ(o.events, (std::vector<std::string>{"error 4", "disconnect"}));
}

TEST(Robustness, PeerEndingInsideAPayloadDispatchesWhatArrived) {
  Session s;
  Outcome o;
  o.watch(s.k);
  std::vector<std::string> mails;
  s.k.OnMailBoxStatusNew = [&](TObject*, Cardinal num, std::string from, std::string subject, Cardinal stamp) {
    mails.push_back(from + "|" + subject + "|" + std::to_string(stamp) + "|" + std::to_string(num));
  };
  ASSERT_TRUE(s.open());
  const Bytes whole = packetOf(protocol::NewMail{"a", "b", 10, 20});
  s.server.send(Bytes(whole.begin(), whole.end() - 4), s.conn);  // the last UL never comes
  s.server.close(s.conn);
  ASSERT_TRUE(pumpUntil([&] { return o.events.size() == 1; }));
  EXPECT_EQ(o.events, std::vector<std::string>{"disconnect"});
  EXPECT_EQ(mails, std::vector<std::string>{"a|b|10|0"});
}

TEST(Robustness, PeerVanishingDuringSendsNeitherSignalsNorBlocks) {
  Session s;
  Outcome o;
  o.watch(s.k);
  ASSERT_TRUE(s.open());
  // SIGPIPE back at its default: a send without MSG_NOSIGNAL would now end the test process.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  const std::string big(256 * 1024, 'x');
  std::vector<Cardinal> failed;
  s.k.OnSendFailed = [&](TObject*, Cardinal id, const std::string&, TSendFailure reason) {
    EXPECT_EQ(reason, TSendFailure::SessionEnded);
    failed.push_back(id);
  };
  s.k.OnHello = [&](TObject*) {
    // The worker waits in this notification, so the socket is surely still open here.
    s.server.reset(s.conn);
    for (int i = 0; i < 8; ++i) s.k.SendMessage("a@b.c", big);
    s.k.SendHello();
  };
  s.server.send(packetOf(protocol::HelloAck{30}), s.conn);
  ASSERT_TRUE(pumpUntil([&] { return !o.events.empty(); }));
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(o.events, std::vector<std::string>{"disconnect"});
  EXPECT_EQ(s.k.Seq(), 9u);  // failed sends still advance FSeq
  // Each message that never left is told once, and leaves the id list.
  EXPECT_EQ(failed, (std::vector<Cardinal>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(s.k.IDList().Count(), 0u);
}

TEST(Robustness, PeerThatStopsReadingEndsTheConnectionInsteadOfHoldingASend) {
  TKestrix k;
  k.SendTimeout = 200;
  k.SendGap = 0;  // every send reaches the socket at once
  Outcome o;
  o.watch(k);
  // Accepted and never read: once both buffers are full no send can make progress.
  const testsupport::HandAcceptedPeer peer(k);
  ASSERT_TRUE(peer.valid());
  const std::string big(1024 * 1024, 'x');
  for (int i = 0; i < 256 && !k.CurrentSocket()->Terminated(); ++i) k.SendMessage("a@b.c", big);
  EXPECT_TRUE(k.CurrentSocket()->Terminated());
  ASSERT_TRUE(pumpUntil([&] { return !o.events.empty(); }));
  EXPECT_EQ(o.events, std::vector<std::string>{"disconnect"});
  EXPECT_FALSE(k.Connected());
}

TEST(Robustness, ComponentDestroyedInsideItsOwnHandler) {
  LoopbackServer server;
  auto k = std::make_unique<TKestrix>();
  k->Host = server.address();
  k->Port = server.port();
  int hellos = 0;
  k->OnHello = [&](TObject*) {
    ++hellos;
    k.reset();
  };
  k->Connect();
  ASSERT_TRUE(server.waitForConnection(0));
  // Two packets in one batch: the second must not reach the destroyed component.
  server.send(concat({packetOf(protocol::HelloAck{30}), packetOf(protocol::HelloAck{30})}));
  ASSERT_TRUE(pumpUntil([&] { return !k; }));
  EXPECT_TRUE(server.waitForPeerClose(0));
  EXPECT_EQ(hellos, 1);
}

// One packet that raises several events: the handler that destroys the component on the first of
// them is the last code that touches it (the sanitizer builds see any later touch).
TEST(Robustness, ComponentDestroyedByTheFirstOfAPacketsEvents) {
  const std::string stored = "From: bob@mail.ru\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nhi";
  protocol::AnketaInfo anketa;
  anketa.head = {1, 1, 50, 0, {"Username"}, 1};
  anketa.values.assign(2 * 15, "v");  // two records of 15 values
  using List = protocol::ContactList2;
  const List twoGroups{0, "us", "uussuu", {{0, "g1", {}}, {0, "g2", {}}}, {}};
  const List twoContacts{0, "us", "uussuu", {}, {{0, 0, "a@x", "A", 0, 1, {}}, {0, 0, "b@x", "B", 0, 1, {}}}};
  struct Case {
    const char* name;
    Bytes packet;
    std::function<void(TKestrix&, std::function<void()>)> bind;  // binds the given action to the events
    // Connects the given action to the adapter's signal of the same events.
    std::function<void(startup::KestrixSignals&, std::function<void()>)> listen;
    bool closeAfter = false;  // the server ends the stream after the packet
  };
  using Signals = startup::KestrixSignals;
  auto on = [](auto signal) {
    return
        [signal](Signals& events, std::function<void()> act) { QObject::connect(&events, signal, [act] { act(); }); };
  };
  const Case cases[] = {
      {"contact list: start", packetOf(twoGroups),
       [](TKestrix& k, std::function<void()> act) { k.OnStartRequestContactList = [act](TObject*) { act(); }; },
       on(&Signals::contactListStarted)},
      {"contact list: groups", packetOf(twoGroups),
       [](TKestrix& k, std::function<void()> act) {
         k.OnContactGroup = [act](TObject*, Cardinal, std::string) { act(); };
       },
       on(&Signals::contactGroup)},
      {"contact list: contacts", packetOf(twoContacts),
       [](TKestrix& k, std::function<void()> act) {
         k.OnContact = [act](TObject*, Cardinal, std::string, std::string, TStatusClient, TInvisStateClient) { act(); };
       },
       on(&Signals::contact)},
      {"user info", packetOf(protocol::UserInfo{{{"k1", "v1"}, {"k2", "v2"}}}),
       [](TKestrix& k, std::function<void()> act) {
         k.OnKeyRead = [act](TObject*, std::string, std::string) { act(); };
       },
       on(&Signals::keyRead)},
      {"search results", packetOf(anketa),
       [](TKestrix& k, std::function<void()> act) {
         k.OnUserFound = [act](TObject*, Cardinal, Cardinal, Cardinal, Cardinal, TUserRecord) { act(); };
       },
       on(&Signals::userFound)},
      {"stored message", packetOf(protocol::OfflineMessageAck{{1, 0, 0, 0, 0, 0, 0, 0}, stored}),
       [](TKestrix& k, std::function<void()> act) {
         k.OnOfflineMessage = [act](TObject*, Cardinal, std::string, std::string) { act(); };
       },
       on(&Signals::offlineMessage)},
      {"stream ended inside a header: the error", Bytes(20, 0),
       [](TKestrix& k, std::function<void()> act) { k.OnError = [act](TObject*) { act(); }; }, on(&Signals::error),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    auto k = std::make_unique<TKestrix>();
    k->Host = server.address();
    k->Port = server.port();
    int events = 0;
    c.bind(*k, [&] {
      ++events;
      k.reset();
    });
    k->Connect();
    ASSERT_TRUE(server.waitForConnection(0));
    server.send(c.packet);
    if (c.closeAfter) server.close(0);
    ASSERT_TRUE(pumpUntil([&] { return !k; }));
    if (!c.closeAfter) {
      EXPECT_TRUE(server.waitForPeerClose(0));
    }
    EXPECT_EQ(events, 1);
  }
  // Two listeners of the adapter: the first destroys the component and its adapter; the second is
  // not called, and nothing touches either afterwards.
  struct Followed {
    TKestrix k;
    Signals events{k};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", two listeners");
    LoopbackServer server;
    auto followed = std::make_unique<Followed>();
    followed->k.Host = server.address();
    followed->k.Port = server.port();
    int first = 0;
    int second = 0;
    c.listen(followed->events, [&] {
      ++first;
      followed.reset();
    });
    c.listen(followed->events, [&] {
      ++second;
      if (followed) followed->k.Disconnect();
    });
    followed->k.Connect();
    ASSERT_TRUE(server.waitForConnection(0));
    server.send(c.packet);
    if (c.closeAfter) server.close(0);
    ASSERT_TRUE(pumpUntil([&] { return !followed; }));
    if (!c.closeAfter) {
      EXPECT_TRUE(server.waitForPeerClose(0));
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
  }
}

TEST(Robustness, ComponentDestroyedWhileItsWorkerWaitsToReportTheConnect) {
  LoopbackServer server;
  auto connected = std::make_shared<int>(0);
  const int running = platform::TThread::RunningCount();
  {
    TKestrix k;
    k.Host = server.address();
    k.Port = server.port();
    k.OnConnect = [connected](TObject*) { ++*connected; };
    k.Connect();
    // Without pumping: the connect notification is queued for this thread when k goes.
    while (server.connectionCount() == 0) std::this_thread::yield();
  }
  EXPECT_TRUE(server.waitForPeerClose(0));
  ASSERT_TRUE(pumpUntil([&] { return platform::TThread::RunningCount() <= running; }));
  EXPECT_EQ(*connected, 0);
}

}  // namespace

// Mend: a packet's read deadline runs from its first byte, so a trickle cannot hold the session past
// ReadTimeout; ReadTimeout 0 waits for the rest without a bound instead of ending at once.
TEST(Robustness, APacketsReadDeadlineRunsFromItsFirstByte) {
  struct Case {
    const char* name;
    int readTimeout;
    bool ended;
  };
  const Case cases[] = {{"a trickle past the time-out", 300, true}, {"no bound", 0, false}};
  const Bytes whole = packetOf(protocol::MailboxStatus{7});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.k.ReadTimeout = c.readTimeout;
    Outcome o;
    o.watch(s.k);
    Cardinal mails = 0;
    s.k.OnMailBoxStatus = [&](TObject*, Cardinal n) { mails = n; };
    ASSERT_TRUE(s.open());
    // One byte every 50 ms: each arrives well within 300 ms of the one before, the whole packet not.
    for (size_t i = 0; i < whole.size() && o.events.empty(); ++i) {
      s.server.send(Bytes{whole[i]}, s.conn);
      pumpFor(50);
    }
    if (c.ended) {
      ASSERT_TRUE(pumpUntil([&] { return o.events.size() == 2; }));
      EXPECT_EQ(o.events, (std::vector<std::string>{"error 4", "disconnect"}));
      EXPECT_EQ(mails, 0u);
    } else {
      ASSERT_TRUE(pumpUntil([&] { return mails == 7; }));
      EXPECT_TRUE(o.events.empty());
    }
  }
}

TEST(Robustness, AConnectionGivesUpOnAPeerThatAcknowledgesNothingForNinetySeconds) {
  Session s;
  ASSERT_TRUE(s.open());
  unsigned timeout = 0;
  socklen_t size = sizeof timeout;
  ASSERT_EQ(::getsockopt(s.k.CurrentSocket()->FSocket.load(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, &size), 0);
  EXPECT_EQ(timeout, 90000u);
}
