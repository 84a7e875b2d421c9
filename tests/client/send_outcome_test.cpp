// What becomes of each packet handed to the send queue, and of each user message: one outcome per
// packet, and OnSendFailed once for every message that does not go out, which then leaves the id list.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/client.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tests/support/direct_session.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

constexpr int kHoldBack = 600000;

struct Failure {
  Cardinal id;
  std::string email;
  TSendFailure reason;
  bool operator==(const Failure&) const = default;
};

void recordFailures(TKestrix& k, std::vector<Failure>& into) {
  k.OnSendFailed = [&into](TObject*, Cardinal id, const std::string& email, TSendFailure reason) {
    into.push_back({id, email, reason});
  };
}

// Mend: a flush at the end of a stream stops at the first failed send and drops the rest, instead of
// letting every queued packet wait out its own send time-out.
TEST(SendQueueOutcome, EachPacketGetsOneOutcomeAndAFailedSendEndsTheFlush) {
  std::vector<std::pair<uint32_t, SendOutcome>> told;
  int sinkCalls = 0;
  bool sinkWorks = true;
  SendQueue queue(
      [&](const pworks::TPacketHeader&, const pworks::TPayload*) { return ++sinkCalls, sinkWorks; },
      [&](const pworks::TPacketHeader& h, const pworks::TPayload*, SendOutcome o) { told.emplace_back(h.Seq, o); });
  const auto header = [](uint32_t seq) { return protocol::PacketBuilder(mrim::MRIM_CS_AUTHORIZE, seq).Header(); };
  EXPECT_TRUE(queue.Put(header(0), nullptr, kHoldBack));  // leaves at once
  for (uint32_t seq = 1; seq <= SendQueue::MaxPackets; ++seq) ASSERT_TRUE(queue.Put(header(seq), nullptr, kHoldBack));
  EXPECT_FALSE(queue.Put(header(9999), nullptr, kHoldBack));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], std::make_pair(0u, SendOutcome::Sent));
  EXPECT_EQ(told[1], std::make_pair(9999u, SendOutcome::Refused));

  // The first failed send ends the flush: the rest are dropped, not tried one by one.
  sinkWorks = false;
  told.clear();
  queue.Flush();
  EXPECT_EQ(sinkCalls, 2);
  ASSERT_EQ(told.size(), SendQueue::MaxPackets);
  EXPECT_EQ(told[0], std::make_pair(1u, SendOutcome::Dropped));
  for (const auto& [seq, outcome] : told) EXPECT_EQ(outcome, SendOutcome::Dropped) << seq;
  EXPECT_EQ(queue.Waiting(), 0u);
}

// Mend: a message refused at the queue's bound, or sent while not connected, is told
// through OnSendFailed instead of keeping its id for ever with no event.
TEST(SendOutcome, AMessageThatCannotLeaveIsToldAndLeavesTheIdList) {
  {
    SCOPED_TRACE("not connected");
    TKestrix k;
    std::vector<Failure> failures;
    recordFailures(k, failures);
    k.SendMessage("a@b.c", "hi");
    k.SendAuthorizeRequest("d@e.f", "let me in");
    EXPECT_EQ(failures,
              (std::vector<Failure>{{0, "a@b.c", TSendFailure::NotSignedIn}, {0, "d@e.f", TSendFailure::NotSignedIn}}));
    EXPECT_EQ(k.Seq(), 0u);
    EXPECT_EQ(k.IDList().Count(), 0u);
  }
  {
    SCOPED_TRACE("refused at the bound");
    Session s;
    std::vector<Failure> failures;
    recordFailures(s.k, failures);
    s.k.SendGap = kHoldBack;
    ASSERT_TRUE(s.open());
    s.k.SendHello();
    for (size_t i = 0; i < SendQueue::MaxPackets; ++i) s.k.SendTyping("a@b.c");
    s.k.SendMessage("refused@b.c", "x");
    const Cardinal refused = static_cast<Cardinal>(SendQueue::MaxPackets + 1);
    EXPECT_EQ(failures, (std::vector<Failure>{{refused, "refused@b.c", TSendFailure::QueueFull}}));
    EXPECT_EQ(s.k.IDList().Count(), 0u);
  }
}

std::vector<uint32_t> sentTypes(DirectSession& s) {
  std::vector<uint32_t> types;
  for (const ReceivedPacket& packet : s.take()) types.push_back(packet.header.MsgType);
  return types;
}

// Mend: what is sent before the login is accepted waits for it and leaves right after, in order and
// before OnSuccesAuthorize's own sends; it never goes ahead of the login.
TEST(SendOutcome, SendsBeforeTheSignInWaitForTheLoginsAcceptance) {
  DirectSession s(false);
  TKestrix& k = s.kestrix();
  EXPECT_EQ(k.SessionPhase(), TSessionPhase::Greeting);
  k.SendMessage("early@b.c", "typed after the connect");
  k.SendHello();
  k.SendTyping("early@b.c");
  EXPECT_EQ(sentTypes(s), std::vector<uint32_t>{mrim::MRIM_CS_HELLO});
  s.inject(protocol::Build(protocol::HelloAck{}).Bytes());
  k.SendLogin();
  EXPECT_EQ(k.SessionPhase(), TSessionPhase::LoggingIn);
  EXPECT_EQ(sentTypes(s), std::vector<uint32_t>{mrim::MRIM_CS_LOGIN2});
  EXPECT_EQ(k.HeldPackets(), 2u);

  k.OnSuccesAuthorize = [&](TObject*) { k.Authorize("granted@b.c"); };
  s.inject(protocol::PacketBuilder(mrim::MRIM_CS_LOGIN_ACK).Bytes());
  EXPECT_EQ(k.SessionPhase(), TSessionPhase::SignedIn);
  const auto message = s.expect<protocol::Message>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->to, "early@b.c");
  EXPECT_EQ(s.lastSeq(), 0u);
  ASSERT_TRUE(s.expect<protocol::Message>());  // the typing notice
  const auto grant = s.expect<protocol::Authorize>();
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->email, "granted@b.c");
  EXPECT_EQ(k.IDList().Count(), 1u);  // the message waits for its status
}

// Mend: held sends whose session ends before the sign-in are told as not signed in, once each,
// before OnDisconnect.
TEST(SendOutcome, HeldSendsOfASessionThatNeverSignsInAreToldNotSignedIn) {
  Session s;
  std::vector<std::string> events;
  s.k.OnSendFailed = [&](TObject*, Cardinal id, const std::string& email, TSendFailure reason) {
    events.push_back(std::to_string(id) + " " + email +
                     (reason == TSendFailure::NotSignedIn ? " not signed in" : " ?"));
  };
  s.k.OnDisconnect = [&](TObject*) { events.push_back("disconnect"); };
  s.k.Connect();
  EXPECT_EQ(s.k.SessionPhase(), TSessionPhase::Connecting);
  s.k.SendMessage("a@b.c", "while connecting");
  ASSERT_TRUE(pumpUntil([&] { return s.k.SessionPhase() == TSessionPhase::Greeting; }));
  s.k.SendAuthorizeRequest("d@e.f", "while greeting");
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(s.close());
  EXPECT_EQ(events, (std::vector<std::string>{"0 a@b.c not signed in", "1 d@e.f not signed in", "disconnect"}));
  EXPECT_EQ(s.k.IDList().Count(), 0u);
  EXPECT_EQ(s.k.SessionPhase(), TSessionPhase::Offline);
}

// Mend: messages still waiting for their turn when the session ends, and those that went out and
// never got their status, are told, not dropped silently.
TEST(SendOutcome, MessagesWaitingWhenTheSessionEndsAreToldBeforeOnDisconnect) {
  Session s;
  std::vector<std::string> events;
  s.k.OnSendFailed = [&](TObject*, Cardinal id, const std::string& email, TSendFailure reason) {
    events.push_back(std::to_string(id) + " " + email + (reason == TSendFailure::SessionEnded ? " ended" : " ?"));
  };
  s.k.OnDisconnect = [&](TObject*) { events.push_back("disconnect"); };
  s.k.SendGap = kHoldBack;
  ASSERT_TRUE(s.open());
  s.k.SendMessage("a@b.c", "leaves at once");
  s.k.SendAuthorizeRequest("d@e.f", "waits");
  s.k.SendMessage("g@h.i", "waits too");
  ASSERT_EQ(s.k.IDList().Count(), 3u);  // the authorization request waits for its status too
  ASSERT_TRUE(s.close());
  // The one that left never got its status: it is told too, first.
  EXPECT_EQ(events, (std::vector<std::string>{"0 a@b.c ended", "1 d@e.f ended", "2 g@h.i ended", "disconnect"}));
  EXPECT_EQ(s.k.IDList().Count(), 0u);
}

TEST(SendOutcome, AHandlerThatDestroysTheComponentOnTheFirstFailureIsTheLastToTouchIt) {
  LoopbackServer server;
  auto k = std::make_unique<TKestrix>();
  k->Host = server.address();
  k->Port = server.port();
  k->SendGap = kHoldBack;
  int failures = 0;
  bool disconnected = false;
  k->OnSendFailed = [&](TObject*, Cardinal, const std::string&, TSendFailure) {
    ++failures;
    k.reset();
  };
  k->OnDisconnect = [&](TObject*) { disconnected = true; };
  bool connected = false;
  k->OnConnect = [&](TObject*) { connected = true; };
  k->Connect();
  ASSERT_TRUE(pumpUntil([&] { return connected; }));
  k->SendHello();
  k->SendMessage("a@b.c", "one");
  k->SendMessage("a@b.c", "two");
  k->Disconnect();
  ASSERT_TRUE(pumpUntil([&] { return !k; }));
  pumpFor(50);
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(disconnected);
}

}  // namespace
