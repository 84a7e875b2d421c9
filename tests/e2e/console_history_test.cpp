// The console client keeping history against a scripted server: messages both ways with their
// delivery states, authorization requests, and a stored message handed over twice, kept once.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <optional>

#include "history/history_store.h"
#include "protocol/mrim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"
#include "tools/cli/console_client.h"

using namespace testsupport;
using history::DeliveryState;
using history::Kind;

namespace {

// Member order matters here. `client` is built last because it takes `k` and two callbacks that
// capture `this` and append to `out` and `err`, and it is destroyed first, while `k`, the server,
// the store and the directory holding the database still exist. An object of this type has to stay
// where it was built.
struct CliWithHistory {
  QTemporaryDir dir;
  history::HistoryStore store{QStringLiteral("me@host.test")};
  LoopbackServer server;
  TKestrix k;
  std::vector<std::string> out, err;
  cli::ConsoleClient client{k, [this](const std::string& l) { out.push_back(l); },
                            [this](const std::string& l) { err.push_back(l); }, [](int) {}};

  CliWithHistory() {
    k.Host = server.address();
    k.Port = server.port();
    // EXPECT and not ASSERT: a fatal gtest assertion returns from its function, which a
    // constructor does not allow.
    EXPECT_TRUE(store.open(dir.filePath(QStringLiteral("history.sqlite"))));
    client.keepHistory(store);
  }
};

// Builds the raw form of a stored message: the id bytes, mail headers, a blank line, then the
// body. The fixed Date header is the value the test later expects in `sentAt`.
std::string storedMessage(const std::string& uidl, const char* flags, const char* text) {
  return uidl + std::string("From: ann@host.test\r\nDate: Tue, 22 Dec 2026 07:37:24 GMT\r\nX-MRIM-Flags: ") + flags +
         "\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + text;
}

// Splits what storedMessage() joined: the first `uidl.size()` bytes become the id and the rest the
// mail text. The input must be at least that long, since copy_n does not check where it ends.
Bytes storedPacket(const std::string& uidlAndMessage) {
  protocol::OfflineMessageAck stored;
  std::copy_n(uidlAndMessage.begin(), stored.uidl.size(), stored.uidl.begin());
  stored.message = uidlAndMessage.substr(stored.uidl.size());
  return packetOf(stored);
}

}  // namespace

TEST(ConsoleClientHistory, KeepsBothDirectionsWithTheirFateAndEachStoredMessageOnce) {
  CliWithHistory t;
  t.client.execute("Connect");
  ASSERT_EQ(t.server.waitForPackets(1).size(), 1u);
  t.server.send(packetOf(protocol::HelloAck{30}));
  ASSERT_EQ(t.server.waitForPackets(2).size(), 2u);
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));

  t.client.execute("SendMessage\tbob@host.test\tdelivered");
  t.client.execute("SendMessage\tbob@host.test\trefused");
  t.client.execute("SendMessage\tbob@host.test\tno answer");
  t.client.execute("SendAuthorizeRequest\tcarol@host.test\tadd me");
  // The server's count runs over the whole connection: two packets for the handshake plus four
  // commands make 6. So sent[2] to sent[5] are the four commands in the order they were executed.
  const std::vector<ReceivedPacket> sent = t.server.waitForPackets(6);
  ASSERT_EQ(sent.size(), 6u);
  // A status is tied to its message by the sequence number of the packet it answers. sent[4], the
  // "no answer" message, deliberately gets none.
  t.server.send(packetOf(protocol::MessageStatus{0}, sent[2].header.Seq));
  t.server.send(packetOf(protocol::MessageStatus{0x8006}, sent[3].header.Seq));

  // NORECV is set on both live messages so that no receipts go out. Otherwise they would be
  // counted among the packets awaited below, where 6 + 3 = 9 leaves room for the deletions alone.
  t.server.send(packetOf(protocol::MessageAck{41, mrim::MESSAGE_FLAG_NORECV, "dave@host.test", "hi", "", {}}));
  t.server.send(packetOf(protocol::MessageAck{
      42, mrim::MESSAGE_FLAG_NORECV | mrim::MESSAGE_FLAG_AUTHORIZE, "erin@host.test", "may I?", "", {}}));
  // The server hands the same stored message over twice (as after a lost deletion), and another.
  const std::string once = storedMessage(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), "00000000", "stored");
  t.server.send(storedPacket(once));
  // The repeat must still be answered with a deletion although nothing new is stored; that is why
  // three deletions are awaited but only two messages are expected from ann.
  t.server.send(storedPacket(once));
  t.server.send(storedPacket(storedMessage(std::string("\x01\x02\x03\x04\x05\x06\x07\x09", 8), "00000000", "other")));
  ASSERT_EQ(t.server.waitForPackets(9).size(), 9u);  // the three deletions
  // Closing only after the ninth packet ensures the client has dealt with all three stored
  // messages. The disconnect then settles the one outgoing message still waiting for its status.
  t.server.close();
  ASSERT_TRUE(pumpUntil([&] { return !t.out.empty() && t.out.back() == "OnDisconnect"; }));

  const QList<history::Message> bob = t.store.page(QStringLiteral("bob@host.test"));
  ASSERT_EQ(bob.size(), 3);
  EXPECT_EQ(bob[0].text, QStringLiteral("delivered"));
  EXPECT_EQ(bob[0].state, DeliveryState::Delivered);
  EXPECT_EQ(bob[1].state, DeliveryState::Refused);
  EXPECT_EQ(bob[1].refusalCode, 0x8006u);
  EXPECT_EQ(bob[2].state, DeliveryState::NotSent);  // the session ended before its status
  EXPECT_EQ(bob[2].direction, history::Direction::Outgoing);

  const QList<history::Message> carol = t.store.page(QStringLiteral("carol@host.test"));
  ASSERT_EQ(carol.size(), 1);
  EXPECT_EQ(carol[0].kind, Kind::AuthorizationRequest);
  // No status was sent for sent[5] either, yet an authorization request is expected as delivered
  // and not as NotSent.
  EXPECT_EQ(carol[0].state, DeliveryState::Delivered);
  // value(0) yields a default-constructed message when the page is empty, so a lost message fails
  // the comparison instead of reading out of range.
  EXPECT_EQ(t.store.page(QStringLiteral("dave@host.test")).value(0).text, QStringLiteral("hi"));
  EXPECT_EQ(t.store.page(QStringLiteral("erin@host.test")).value(0).kind, Kind::AuthorizationRequest);

  const QList<history::Message> ann = t.store.page(QStringLiteral("ann@host.test"));
  ASSERT_EQ(ann.size(), 2);
  EXPECT_EQ(ann[0].text, QStringLiteral("stored"));
  // The time comes from the mail's Date header, 07:37:24 GMT, and not from the moment of arrival.
  EXPECT_EQ(ann[0].sentAt, QDateTime(QDate(2026, 12, 22), QTime(7, 37, 24), Qt::UTC));
  EXPECT_EQ(ann[0].storedId, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(ann[1].text, QStringLiteral("other"));
  EXPECT_TRUE(t.err.empty()) << ::testing::PrintToString(t.err);
}
