// Instant messages: the flag order of incoming messages, receipts, sending and delivery statuses.
#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/mrim.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

// Feeds messages and delivery statuses to an open session and checks the events raised, the
// packets sent and the list of sent messages. The fixture's handlers each record a line and then
// queue a marker packet, so s.take() also shows whether a receipt left before its event. In the
// other direction, sending a message or an authorization request stores the address in IDList()
// under the packet's Seq, and a status with that Seq takes the entry out again. Receipts stand
// apart: they carry the message id and leave the counter alone.
struct Messages : ::testing::Test {
  Session s;
  std::vector<std::string> events;
  void SetUp() override {
    // Makes a handler that starts its line with kind. Both captures are by value because the
    // handlers outlive SetUp().
    auto note = [this](const char* kind) {
      return [this, kind](TObject*, Cardinal id, std::string from, std::string text) {
        events.push_back(std::string(kind) + " " + std::to_string(id) + " " + from + " " + text);
        // A marker from inside the event: a receipt must already have gone out before it.
        KestrixTestAccess::queue(s.k, kClientMarker + 1, id);
      };
    };
    s.k.OnContactAuthorize = note("authorize");
    s.k.OnSystemMessage = note("system");
    s.k.OnOfflineMessage = note("offline");
    s.k.OnContactBeginPrint = note("typing");
    // OnMessage has a fifth parameter the others lack, so it picks the word from rtf and calls a
    // note handler itself. note is copied in, being local to SetUp().
    s.k.OnMessage = [this, note](TObject* sender, Cardinal id, std::string from, std::string text, bool rtf) {
      note(rtf ? "rtf-message" : "message")(sender, id, from, text);
    };
    ASSERT_TRUE(s.open());
  }
};

// One incoming flag value, the first word of the event line it must produce, and whether a receipt
// is due.
struct FlagCase {
  uint32_t flags;
  const char* event;
  bool receipt;  // with SendMessageRecvOk on
};

TEST_F(Messages, FlagPrecedenceAndReceiptsWithAcknowledgementOnAndOff) {
  // Combined values show which bit wins: 0x408 holds 0x400 and 0x8 and is typing, 0x41 is system
  // over offline, 0x9 is authorize over offline. Bit 0x4 does not change the event but suppresses
  // the receipt, so 0x40C is still typing.
  const FlagCase cases[] = {
      {0x408, "typing", true},  {0x41, "system", true},     {0x9, "authorize", true}, {0x4, "message", false},
      {0x0, "message", true},   {0x1, "offline", true},     {0x40, "system", true},   {0x8, "authorize", true},
      {0x40C, "typing", false}, {0x10000, "message", true},
  };
  uint32_t id = 100;
  for (const bool recvOk : {true, false}) {
    s.k.SendMessageRecvOk = recvOk;
    for (const FlagCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.flags) + (recvOk ? " recv on" : " recv off"));
      events.clear();
      ++id;
      const std::string from = "u" + std::to_string(id) + "@mail.ru";  // a new typing contact each time
      ASSERT_TRUE(s.feed(packetOf(protocol::MessageAck{id, c.flags, from, "text", "{rtf}", {}})));
      EXPECT_EQ(events,
                std::vector<std::string>{std::string(c.event) + " " + std::to_string(id) + " " + from + " text"});
      auto sent = s.take();
      const bool receipt = recvOk && c.receipt;
      // The handler's marker is sent in each case; a receipt adds one packet ahead of it.
      ASSERT_EQ(sent.size(), receipt ? 2u : 1u);
      if (receipt) {
        EXPECT_EQ(sent[0].header.MsgType, mrim::MRIM_CS_MESSAGE_RECV);
        EXPECT_EQ(sent[0].header.Seq, id);
        EXPECT_EQ(sent[0].payload, payloadOf(protocol::MessageRecv{from, id}));
      }
      EXPECT_EQ(sent.back().header.MsgType, kClientMarker + 1);  // the event came after the receipt
    }
  }
  EXPECT_EQ(s.k.Seq(), 0u);  // receipts never use FSeq
}

// Hello takes Seq 0 and the message Seq 1, as if the receipt numbered 77 between them had not been
// sent, so the next value is 2.
TEST_F(Messages, ReceiptForSeventySevenLeavesFSeqAlone) {
  s.k.SendMessageRecvOk = true;
  s.k.SendHello();
  ASSERT_TRUE(s.feed(packetOf(protocol::MessageAck{77, 0, "a@b.c", "hi", " ", {}})));
  s.k.SendMessage("a@b.c", "back");
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 4u);  // hello, receipt, the marker from OnMessage, message
  EXPECT_EQ(sent[1].header.Seq, 77u);
  EXPECT_EQ(sent[1].header.MsgType, mrim::MRIM_CS_MESSAGE_RECV);
  EXPECT_EQ(sent[3].header.MsgType, mrim::MRIM_CS_MESSAGE);
  EXPECT_EQ(sent[3].header.Seq, 1u);
  EXPECT_EQ(s.k.Seq(), 2u);
}

TEST_F(Messages, TruncatedMessageIsStillAcknowledgedAndRaised) {
  s.k.SendMessageRecvOk = true;
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_MESSAGE_ACK).ul(5).ul(0).lps("a@b.c")));  // ends before the text
  // The missing text is read as empty, so the line ends in the separator space.
  EXPECT_EQ(events, std::vector<std::string>{"message 5 a@b.c "});
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.MsgType, mrim::MRIM_CS_MESSAGE_RECV);
}

TEST_F(Messages, SendersBuildTheirPayloadsAndMessagesAndAuthorizationRequestsAreRemembered) {
  s.k.SendMessage("a@b.c", "hello");
  s.k.SendMessage("d@e.f", "");
  s.k.SendAuthorizeRequest("g@h.i", "please");
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 3u);
  // No hello was sent here, so counting starts at 0.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].header.MsgType, mrim::MRIM_CS_MESSAGE);
    EXPECT_EQ(sent[i].header.Seq, i);
  }
  EXPECT_EQ(sent[0].payload, payloadOf(protocol::Message{0, "a@b.c", "hello", " "}));
  EXPECT_EQ(sent[1].payload, payloadOf(protocol::Message{0, "d@e.f", "", " "}));
  // An authorization request is an ordinary message packet with flag 8, the same bit that raises
  // OnContactAuthorize for an incoming message.
  EXPECT_EQ(sent[2].payload, payloadOf(protocol::Message{8, "g@h.i", "please", " "}));
  // An empty text still leaves an entry, and each ID equals the Seq its packet went out with.
  ASSERT_EQ(s.k.IDList().Count(), 3u);
  EXPECT_EQ(s.k.IDList().Items()[0].ID, 0u);
  EXPECT_EQ(s.k.IDList().Items()[0].EMail, "a@b.c");
  EXPECT_EQ(s.k.IDList().Items()[1].ID, 1u);
  EXPECT_EQ(s.k.IDList().Items()[2].ID, 2u);
  EXPECT_EQ(s.k.IDList().Items()[2].EMail, "g@h.i");
  EXPECT_EQ(s.k.Seq(), 3u);
}

TEST_F(Messages, StatusesArrivingInReverseOrderEachTakeTheirOwnEntry) {
  std::vector<std::string> statuses;
  s.k.OnMessageSended = [&](TObject*, Cardinal reason, Cardinal id, std::string email) {
    statuses.push_back(std::to_string(reason) + " " + std::to_string(id) + " " + email);
  };
  s.k.SendHello();
  s.k.SendMessage("a@b.c", "one");  // Seq 1
  s.k.SendMessage("d@e.f", "two");  // Seq 2
  s.k.SendTyping("a@b.c");          // Seq 3: no entry
  // The second argument is the header Seq by which a status finds its entry. 2 and then 1 match; 3
  // belongs to the typing notice, which has none, and the repeated 1 comes after its entry was
  // taken, so two events remain. The reasons appear in decimal: 0x8001 is 32769 and 0x8003 is
  // 32771.
  ASSERT_TRUE(
      s.feed(concat({packetOf(protocol::MessageStatus{0x8001}, 2), packetOf(protocol::MessageStatus{0}, 3),
                     packetOf(protocol::MessageStatus{0x8003}, 1), packetOf(protocol::MessageStatus{0x8003}, 1)})));
  EXPECT_EQ(statuses, (std::vector<std::string>{"32769 2 d@e.f", "32771 1 a@b.c"}));
  EXPECT_EQ(s.k.IDList().Count(), 0u);
}

TEST_F(Messages, StatusWhileOnMessageSendedIsUnassignedKeepsItsEntry) {
  s.k.SendMessage("a@b.c", "one");
  ASSERT_TRUE(s.feed(packetOf(protocol::MessageStatus{1}, 0)));
  // With no handler to tell, the entry is kept, so the same status arriving again below can still
  // be reported, and only then is the entry removed.
  ASSERT_EQ(s.k.IDList().Count(), 1u);
  int statuses = 0;
  s.k.OnMessageSended = [&](TObject*, Cardinal, Cardinal, std::string) { ++statuses; };
  ASSERT_TRUE(s.feed(packetOf(protocol::MessageStatus{1}, 0)));
  EXPECT_EQ(statuses, 1);
  EXPECT_EQ(s.k.IDList().Count(), 0u);
}

}  // namespace
