// Stored messages handed over at sign-in: raised by their flags with their sending time readable
// while the handler runs, then deleted on the server with the same UIDL, malformed ones included.
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

constexpr uint32_t kHandlerMarker = kClientMarker + 1;

struct StoredMessages : ::testing::Test {
  Session s;
  std::vector<std::string> events;
  uint32_t seqInHandler = 0;
  std::vector<std::string> uidls;  // OfflineMessageUIDL() as each handler saw it
  void SetUp() override {
    auto note = [this](const char* kind) {
      return [this, kind](TObject*, Cardinal id, std::string from, std::string text) {
        const QDateTime date = s.k.OfflineMessageDate();
        uidls.push_back(s.k.OfflineMessageUIDL());
        events.push_back(std::string(kind) + " " + std::to_string(id) + " " + from + " " + text + " " +
                         (date.isNull() ? "-" : date.toString(Qt::ISODateWithMs).toStdString()) +
                         (date.isNull() || date.timeSpec() == Qt::UTC ? "" : " not UTC"));
        // Seen from inside the handler: the deletion must be made after it, with this very Seq.
        seqInHandler = s.k.Seq();
        KestrixTestAccess::queue(s.k, kHandlerMarker, id);
      };
    };
    s.k.OnContactAuthorize = note("authorize");
    s.k.OnSystemMessage = note("system");
    s.k.OnOfflineMessage = note("offline");
    s.k.OnContactBeginPrint = note("typing");
    s.k.OnMessage = [this](TObject*, Cardinal, std::string, std::string, bool) { events.push_back("message"); };
    s.k.SendMessageRecvOk = true;  // stored messages are deleted, never acknowledged
    ASSERT_TRUE(s.open());
  }

  static Bytes stored(const protocol::Uidl& uidl, const std::string& message) {
    return packetOf(protocol::OfflineMessageAck{uidl, message});
  }

  // After the handler, the deletion with exactly these UIDL bytes, and nothing else. The deletion
  // travels in the control lane, so it may leave ahead of the handler's own (bulk) marker.
  void expectDeleted(const protocol::Uidl& uidl, bool handlerRan) {
    auto sent = s.take();
    ASSERT_EQ(sent.size(), handlerRan ? 2u : 1u);
    const auto deletion = std::find_if(sent.begin(), sent.end(), [](const ReceivedPacket& p) {
      return p.header.MsgType == mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE;
    });
    ASSERT_NE(deletion, sent.end());
    if (handlerRan) {
      EXPECT_EQ(sent[deletion == sent.begin() ? 1 : 0].header.MsgType, kHandlerMarker);
      EXPECT_EQ(deletion->header.Seq, seqInHandler);
    }
    EXPECT_EQ(deletion->header.Seq, s.k.Seq() - 1);
    const auto deleted = deletion->as<protocol::DeleteOfflineMessage>();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->uidl, uidl);
  }
};

std::string headers(const char* flags) {
  return std::string("From: bob@mail.ru\r\nDate: Tue, 22 Dec 2026 07:37:24 GMT\r\nX-MRIM-Flags: ") + flags +
         "\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nhi";
}

TEST_F(StoredMessages, RaisedByFlagsLikeAnOfflineMessageThenDeletedWithItsUidl) {
  struct Case {
    const char* flags;
    const char* event;  // "" for none
  };
  const Case cases[] = {
      {"00000000", "offline"},   {"00100000", "offline"},   {"00000001", "offline"},
      {"00000008", "authorize"}, {"00000048", "authorize"}, {"00000040", "system"},
      {"00000041", "system"},    {"00000400", ""},  // a stored typing notice is only deleted
  };
  uint8_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    events.clear();
    const protocol::Uidl uidl{++n, 0, 0, 0, 0xFE, 0xFF, 0x00, 0x80};  // opaque: sent back byte for byte
    ASSERT_TRUE(s.feed(stored(uidl, headers(c.flags))));
    if (*c.event) {
      EXPECT_EQ(events, std::vector<std::string>{std::string(c.event) + " " + std::to_string(n) +
                                                 " bob@mail.ru hi 2026-12-22T07:37:24.000Z"});
    } else {
      EXPECT_TRUE(events.empty());
    }
    EXPECT_TRUE(s.k.OfflineMessageDate().isNull());  // only while the handler runs
    EXPECT_TRUE(s.k.OfflineMessageUIDL().empty());
    if (*c.event) {
      EXPECT_EQ(uidls.back(), std::string(uidl.begin(), uidl.end()));
    }
    expectDeleted(uidl, *c.event != '\0');
  }

  // The older form: a message with the offline flag carries no date.
  events.clear();
  // It ends after the text, with no rich-text part.
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_MESSAGE_ACK).ul(9).ul(mrim::MESSAGE_FLAG_OFFLINE).lps("a@b.c").lps("old")));
  EXPECT_EQ(events, std::vector<std::string>{"offline 9 a@b.c old -"});
}

TEST_F(StoredMessages, AMalformedMessageRaisesWhatCouldBeReadAndIsStillDeleted) {
  const protocol::Uidl uidl{7, 0, 0, 0, 0, 0, 0, 1};
  const Bytes uidlBytes(uidl.begin(), uidl.end());  // for the two packets no struct can write
  struct Case {
    const char* name;
    Bytes packet;
    const char* event;
  };
  const Case cases[] = {
      {"lps-longer-than-the-packet",
       Packet(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK).raw(uidlBytes).ul(0xFFFFFFFF).raw(Bytes{'a', 'b'}), "offline 7   -"},
      {"uidl-only", Packet(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK).raw(uidlBytes), "offline 7   -"},
      {"no-body-bad-date", stored(uidl, "From: x@y.z\r\nDate: someday"), "offline 7 x@y.z  -"},
      {"base64-garbage-unknown-charset",
       stored(uidl,
              "From: x@y.z\r\nContent-Type: text/plain; charset=no-such\r\nContent-Transfer-Encoding: base64\r\n"
              "\r\n!!!!aGk=!!"),
       "offline 7 x@y.z hi -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    ASSERT_TRUE(s.feed(c.packet));
    EXPECT_EQ(events, std::vector<std::string>{c.event});
    expectDeleted(uidl, true);
  }

  // Shorter than a UIDL: nothing to show and nothing to delete.
  events.clear();
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK).raw(Bytes{1, 2, 3, 4, 5})));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(s.take().empty());
}

}  // namespace

namespace {

std::vector<protocol::Uidl> DeletedUidls(LoopbackServer& server, int conn) {
  Bytes stream = server.received(conn);
  std::vector<protocol::Uidl> uidls;
  for (const ReceivedPacket& p : splitPackets(stream))
    if (const auto deletion = p.as<protocol::DeleteOfflineMessage>()) uidls.push_back(deletion->uidl);
  return uidls;
}

// Mend: stored-message deletions still waiting when the server closes or resets the session are
// sent right after the account's next sign-in, instead of being dropped (the messages would come
// again); another account's next session does not send them.
TEST(StoredMessageDeletions, WaitingOnesAreSentAtTheNextSignInOfTheAccount) {
  struct Case {
    const char* name;
    bool reset;
    const char* nextAccount;
  };
  const Case cases[] = {{"closed", false, "user@kestrix.test"},
                        {"reset", true, "user@kestrix.test"},
                        {"other-account", false, "other@kestrix.test"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.k.Mail = "user@kestrix.test";
    s.k.SendGap = 60000;  // after the first, the deletions wait for their turn
    ASSERT_TRUE(s.open());
    std::vector<protocol::Uidl> uidls;
    Bytes stored;
    for (uint8_t n = 1; n <= 3; ++n) {
      uidls.push_back({n, 0, 0, 0, 0, 0, 0, 0xAA});
      stored = concat({stored, packetOf(protocol::OfflineMessageAck{
                                   uidls.back(), "From: bob@mail.ru\r\nX-MRIM-Flags: 00000000\r\n\r\nhi"})});
    }
    ASSERT_TRUE(s.feed(stored));
    const size_t waiting = s.k.QueuedPackets();  // deletions only: nothing else was sent
    ASSERT_GT(waiting, 0u);
    const int first = s.conn;
    bool ended = false;
    s.k.OnDisconnect = [&](TObject*) { ended = true; };
    if (c.reset)
      s.server.reset(first);
    else
      s.server.close(first);
    ASSERT_TRUE(pumpUntil([&] { return ended; }));

    s.k.Mail = c.nextAccount;
    s.k.SendGap = 0;
    ASSERT_TRUE(s.open(false));
    ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_LOGIN_ACK)));
    const size_t expected = c.nextAccount == std::string("user@kestrix.test") ? waiting : 0;
    s.take();  // everything the sign-in sent
    const std::vector<protocol::Uidl> sentNext = DeletedUidls(s.server, s.conn);
    EXPECT_EQ(sentNext, std::vector<protocol::Uidl>(uidls.end() - static_cast<std::ptrdiff_t>(expected), uidls.end()));
  }
}

}  // namespace
