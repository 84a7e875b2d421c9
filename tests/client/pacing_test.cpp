// Paced sends: one outgoing queue per session, packets in call order and at least SendGap apart,
// a lone packet at once, a bounded queue, nothing left over from a session that ended.
#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/mrim.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

// Long enough that nothing queued behind a packet leaves while a test looks.
constexpr int kHoldBack = 600000;

TEST(Pacing, ALonePacketLeavesAtOnceAndABurstFollowsInCallOrder) {
  Session s;
  s.k.SendGap = kHoldBack;
  ASSERT_TRUE(s.open());
  s.k.SendHello();  // the session's first packet: nothing before it to keep apart from
  s.k.SendMessage("a@b.c", "one");
  s.k.SendTyping("a@b.c");
  s.k.Authorize("a@b.c");
  EXPECT_EQ(s.k.QueuedPackets(), 3u);
  EXPECT_TRUE(KestrixTestAccess::sendTimerRunning(s.k));
  EXPECT_EQ(s.k.Seq(), 4u);  // the bookkeeping is done when the operation is called
  EXPECT_EQ(s.k.IDList().Count(), 1u);
  auto first = s.server.waitForPackets(1, s.conn);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header.MsgType, mrim::MRIM_CS_HELLO);

  s.k.SendGap = 1;  // a shorter gap applies to what is already waiting
  s.k.SendMessage("d@e.f", "two");
  auto sent = s.take();
  const uint32_t expected[] = {mrim::MRIM_CS_HELLO, mrim::MRIM_CS_MESSAGE, mrim::MRIM_CS_MESSAGE,
                               mrim::MRIM_CS_AUTHORIZE, mrim::MRIM_CS_MESSAGE};
  ASSERT_EQ(sent.size(), std::size(expected));
  for (uint32_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].header.MsgType, expected[i]);
    EXPECT_EQ(sent[i].header.Seq, i);
  }
  // Idle again: nothing waits, so no timer runs.
  EXPECT_EQ(s.k.QueuedPackets(), 0u);
  EXPECT_FALSE(KestrixTestAccess::sendTimerRunning(s.k));

  s.k.SendGap = 0;  // no pacing: every packet reaches the socket within the call
  for (int i = 0; i < 3; ++i) s.k.SendTyping("a@b.c");
  EXPECT_EQ(s.k.QueuedPackets(), 0u);
  EXPECT_FALSE(KestrixTestAccess::sendTimerRunning(s.k));
  EXPECT_EQ(s.take().size(), 3u);
}

TEST(Pacing, TheQueueRefusesPacketsPastItsBoundsLikeFailedSends) {
  struct Bound {
    const char* name;
    std::string text;
    size_t accepted;
  };
  const Bound bounds[] = {
      {"packets", "x", SendQueue::MaxPackets},
      // Each message is a little over 1 MiB on the wire, so 7 of them fit in 8 MiB.
      {"bytes", std::string(1024 * 1024, 'x'), 7},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.name);
    Session s;
    s.k.SendGap = kHoldBack;
    ASSERT_TRUE(s.open());
    s.k.SendHello();  // leaves at once; everything after it waits
    for (size_t i = 0; i < b.accepted; ++i) s.k.SendMessage("a@b.c", b.text);
    EXPECT_EQ(s.k.QueuedPackets(), b.accepted);
    s.k.SendMessage("refused@b.c", b.text);
    EXPECT_EQ(s.k.QueuedPackets(), b.accepted);
    EXPECT_EQ(s.k.Seq(), b.accepted + 2);  // FSeq advances as for any failed send

    s.k.SendGap = 0;
    KestrixTestAccess::applySendGap(s.k);
    ASSERT_TRUE(pumpUntil([&] { return s.k.QueuedPackets() == 0; }));
    auto sent = s.take();
    ASSERT_EQ(sent.size(), b.accepted + 1);
    EXPECT_EQ(sent.back().header.Seq, b.accepted);  // the refused packet (Seq accepted + 1) never left
  }
}

TEST(Pacing, ADisconnectDropsWhatWaitsAndTheNextSessionStartsEmpty) {
  Session s;
  s.k.SendGap = kHoldBack;
  ASSERT_TRUE(s.open());
  const int first = s.conn;
  s.k.SendHello();
  s.k.SendMessage("a@b.c", "dropped");
  s.k.SendMessage("a@b.c", "dropped too");
  ASSERT_EQ(s.k.QueuedPackets(), 2u);
  ASSERT_TRUE(s.close());
  EXPECT_EQ(s.k.QueuedPackets(), 0u);
  EXPECT_FALSE(KestrixTestAccess::sendTimerRunning(s.k));

  ASSERT_TRUE(s.open());
  s.k.SendHello();  // the new session's first packet goes at once, whatever the last one did
  auto sent = s.server.waitForPackets(1, s.conn);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.Seq, 3u);
  ASSERT_TRUE(s.server.waitForPeerClose(first));
  const Bytes old = s.server.received(first);
  Bytes stream = old;
  EXPECT_EQ(splitPackets(stream).size(), 1u);  // only the hello left on the first connection
}

}  // namespace

namespace {

// Mend: the login follows the greeting's answer at once: the answer shows the server has read the
// greeting, so the gap has nothing left to keep apart.
TEST(Pacing, SignInDoesNotWaitOutTheGap) {
  Session s;
  s.k.SendGap = kHoldBack;
  s.k.OnHello = [&](TObject*) { s.k.SendLogin(); };
  ASSERT_TRUE(s.open());
  s.k.SendHello();
  ASSERT_EQ(s.server.waitForPackets(1, s.conn).size(), 1u);
  s.server.send(packetOf(protocol::HelloAck{30}), s.conn);
  ASSERT_TRUE(pumpUntil([&] { return s.k.QueuedPackets() == 0; }));
  const auto sent = s.server.waitForPackets(2, s.conn);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
}

}  // namespace

namespace {

// Its UIDL is the id in the first four bytes, little-endian as a UL.
Bytes storedMessage(uint32_t id) {
  const protocol::Uidl uidl{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                            static_cast<uint8_t>(id >> 24)};
  return packetOf(
      protocol::OfflineMessageAck{uidl, "From: bob@mail.ru\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nhi"});
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<uint32_t> typesOf(const std::vector<ReceivedPacket>& packets) {
  std::vector<uint32_t> types;
  for (const ReceivedPacket& p : packets) types.push_back(p.header.MsgType);
  return types;
}

// Mend: pings, stored-message deletions and receipts leave ahead of waiting bulk traffic, so a ping is
// not held behind a burst of messages.
TEST(Pacing, ControlTrafficOvertakesWaitingBulkTraffic) {
  Session s;
  s.k.SendGap = kHoldBack;
  s.k.SendMessageRecvOk = true;
  ASSERT_TRUE(s.open());
  s.k.SendHello();  // leaves at once; everything after it waits
  for (int i = 0; i < 3; ++i) s.k.SendMessage("a@b.c", "bulk");
  ASSERT_TRUE(s.feed(concat({packetOf(protocol::MessageAck{70, 0, "d@e.f", "hi", " ", {}}), storedMessage(9)})));
  KestrixTestAccess::queue(s.k, mrim::MRIM_CS_PING, 99);
  s.k.SendGap = 0;
  KestrixTestAccess::applySendGap(s.k);
  EXPECT_EQ(typesOf(s.take()),
            (std::vector<uint32_t>{mrim::MRIM_CS_HELLO, mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE, mrim::MRIM_CS_PING,
                                   mrim::MRIM_CS_MESSAGE_RECV, mrim::MRIM_CS_MESSAGE, mrim::MRIM_CS_MESSAGE,
                                   mrim::MRIM_CS_MESSAGE}));
}

// Mend: receipts have a bound of their own and drop their oldest, counted, so a flood of them never
// gets the user's own message refused; every stored message's deletion is kept, past the bulk bound.
TEST(Pacing, AFloodOfReceiptsOrDeletionsNeverCrowdsOutTheUsersMessage) {
  Session s;
  s.k.SendGap = kHoldBack;
  s.k.SendMessageRecvOk = true;
  std::vector<TSendFailure> failures;
  s.k.OnSendFailed = [&](TObject*, Cardinal, const std::string&, TSendFailure reason) { failures.push_back(reason); };
  ASSERT_TRUE(s.open());
  s.k.SendHello();
  constexpr uint32_t kFlood = SendQueue::MaxPackets + 1000;
  std::vector<Bytes> flood;
  for (uint32_t i = 1; i <= kFlood; ++i) {
    flood.push_back(packetOf(protocol::MessageAck{i, 0, "d@e.f", "hi", " ", {}}));
    flood.push_back(storedMessage(i));
  }
  ASSERT_TRUE(s.feed(joined(flood)));
  s.k.SendMessage("a@b.c", "mine");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(s.k.DroppedReceipts(), kFlood - SendQueue::MaxReceipts);

  s.k.SendGap = 0;
  KestrixTestAccess::applySendGap(s.k);
  ASSERT_TRUE(pumpUntil([&] { return s.k.QueuedPackets() == 0; }));
  const std::vector<ReceivedPacket> sent = s.take();
  size_t deletions = 0, receipts = 0, receiptsBeforeMine = 0;
  for (const ReceivedPacket& p : sent) {
    deletions += p.header.MsgType == mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE;
    receipts += p.header.MsgType == mrim::MRIM_CS_MESSAGE_RECV;
    if (p.header.MsgType == mrim::MRIM_CS_MESSAGE) receiptsBeforeMine = receipts;
  }
  EXPECT_EQ(deletions, kFlood);
  EXPECT_EQ(receipts, SendQueue::MaxReceipts);
  EXPECT_LE(receiptsBeforeMine, 1u);  // receipts and the user's packets take turns
  // The newest receipts are the ones kept.
  for (const ReceivedPacket& p : sent) {
    if (p.header.MsgType == mrim::MRIM_CS_MESSAGE_RECV) {
      EXPECT_GT(p.header.Seq, kFlood - SendQueue::MaxReceipts);
    }
  }
}

// Mend: a Disconnect sends the stored messages' deletions that still wait before it closes, so
// they do not come again at the next sign-in.
TEST(Pacing, ADisconnectSendsWaitingDeletionsFirst) {
  Session s;
  s.k.SendGap = kHoldBack;
  ASSERT_TRUE(s.open());
  s.k.SendHello();
  s.k.SendMessage("a@b.c", "dropped");
  std::vector<Bytes> stored;
  for (uint32_t i = 1; i <= 300; ++i) stored.push_back(storedMessage(i));
  ASSERT_TRUE(s.feed(joined(stored)));
  const int conn = s.conn;
  ASSERT_TRUE(s.close());
  ASSERT_TRUE(s.server.waitForPeerClose(conn));
  Bytes stream = s.server.received(conn);
  const std::vector<ReceivedPacket> sent = splitPackets(stream);
  ASSERT_EQ(sent.size(), 301u);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].header.MsgType, mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE);
}

}  // namespace
