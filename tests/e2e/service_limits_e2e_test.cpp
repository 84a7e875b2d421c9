// The service's limits seen from its clients: what a message reported delivered is worth, the echo
// contact's pending answers, the share of the table kept for signed-in users, passwords outside
// ASCII, the one-packet-per-read mode and offline messages in the form of mails.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <set>

#include "protocol/mrim.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"
#include "tools/localserver/codes.h"
#include "tools/localserver/wire_text.h"

using namespace e2e;
using testsupport::Bytes;
using testsupport::Packet;
using testsupport::pumpUntil;

namespace {

Bytes message(uint32_t seq, const std::string& to, const std::string& text) {
  return testsupport::packetOf(protocol::Message{0, to, text, " "}, seq);
}

// Delivery status by the sequence number it answers.
std::map<uint32_t, uint32_t> statuses(const RawClient& c) {
  std::map<uint32_t, uint32_t> statuses;
  for (const auto& p : c.packets)
    if (const auto status = p.as<protocol::MessageStatus>()) statuses[p.header.Seq] = status->status;
  return statuses;
}

// Texts of the messages a raw client received whole.
std::vector<std::string> receivedTexts(const RawClient& c) {
  std::vector<std::string> texts;
  for (const auto& p : c.packets)
    if (const auto message = p.as<protocol::MessageAck>()) texts.push_back(message->text);
  return texts;
}

}  // namespace

// Mend: at the next sign-in the stored messages (about 45 KB each as mails) go out only while each
// fits beside what is queued, so a busy recipient is no longer cut off again by its own stored mail.
TEST(ServiceLimitsE2E, ARecipientCutOffAtItsOutputBoundLosesNothingReportedDelivered) {
  localserver::Config config = testConfig();
  config.maxOutputBytes = 64 * 1024;
  config.maxOfflineMessages = 10000;
  config.maxOfflineBytes = 64 * 1024 * 1024;
  RunningServer server(std::move(config));
  RawClient alice(server.ports().server);
  ASSERT_TRUE(alice.signIn(kAlice, "pw-alice"));
  RawClient deafBob(server.ports().server, 4096);  // signs in, then never reads
  ASSERT_TRUE(deafBob.signIn(kBob, "pw-bob"));

  // Messages flow until bob's queue passes its bound and he is cut off, and a few more after.
  const std::string padding(16 * 1024, 'z');
  uint32_t sent = 0;
  for (int after = 0; sent < 2000 && after < 5; ++sent) {
    ASSERT_TRUE(alice.send(message(1000 + sent, kBob, "m" + std::to_string(sent) + ":" + padding)));
    if (server.stat("signedin") == 1) ++after;
  }
  ASSERT_EQ(server.stat("signedin"), 1) << "bob was never cut off";
  ASSERT_TRUE(alice.waitForCount(mrim::MRIM_CS_MESSAGE_STATUS, sent));
  std::set<std::string> reported;
  for (const auto& [seq, status] : statuses(alice)) {
    EXPECT_TRUE(status == localserver::kMessageDelivered || status == localserver::kMessageLimitExceeded) << status;
    if (status == localserver::kMessageDelivered) reported.insert("m" + std::to_string(seq - 1000) + ":" + padding);
  }

  // Every message reported delivered reached bob: whole in what he had been sent before the cut, or
  // at his next sign-in. What he was sent and had not acknowledged comes again at the sign-in (with
  // the id it had), so a text arrives twice only when it came before the cut, and never more.
  ASSERT_TRUE(deafBob.waitForClose());
  const std::vector<std::string> beforeCut = receivedTexts(deafBob);
  const std::set<std::string> sentBeforeCut(beforeCut.begin(), beforeCut.end());
  Peer bob(server, kBob, "pw-bob");
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
  std::multiset<std::string> arrived;
  auto collect = [&] {
    arrived = std::multiset<std::string>(beforeCut.begin(), beforeCut.end());
    for (const std::string& e : bob.events)
      if (e.rfind("OnOfflineMessage\t" + kAlice + "\t", 0) == 0) arrived.insert(e.substr(e.rfind('\t') + 1));
    return std::set<std::string>(arrived.begin(), arrived.end());
  };
  // Hundreds of 16 KB stored messages under a sanitizer on a busy machine: a generous deadline.
  ASSERT_TRUE(pumpUntil([&] { return collect() == reported; }, 120000));
  EXPECT_GT(beforeCut.size(), 0u);
  for (const std::string& text : reported) {
    const size_t times = arrived.count(text);
    EXPECT_TRUE(times == 1 || (times == 2 && sentBeforeCut.count(text))) << text.substr(0, 6) << " x" << times;
  }
}

TEST(ServiceLimitsE2E, PendingEchoAnswersCountAgainstTheSendersLimits) {
  localserver::Config config = testConfig();
  config.echoDelayMs = 60000;  // the answers stay pending for the whole test
  config.maxOutputBytes = 256 * 1024;
  config.maxPendingEchoes = 1000;
  RunningServer server(std::move(config));
  RawClient alice(server.ports().server);
  ASSERT_TRUE(alice.signIn(kAlice, "pw-alice"));
  const std::string text(16 * 1024, 'e');
  constexpr uint32_t kSent = 40;  // 640 KiB of answers against a 256 KiB bound
  for (uint32_t i = 0; i < kSent; ++i) ASSERT_TRUE(alice.send(message(100 + i, kEcho, text)));
  ASSERT_TRUE(alice.waitForCount(mrim::MRIM_CS_MESSAGE_STATUS, kSent));
  size_t accepted = 0, refused = 0;
  for (const auto& [seq, status] : statuses(alice)) {
    accepted += status == localserver::kMessageDelivered ? 1 : 0;
    refused += status == localserver::kMessageLimitExceeded ? 1 : 0;
  }
  EXPECT_EQ(accepted + refused, kSent);
  EXPECT_GT(accepted, 0u);
  EXPECT_LE(accepted * text.size(), 256u * 1024);
  EXPECT_GT(refused, 0u);
  EXPECT_LE(server.stat("echobytes"), 256 * 1024);
  EXPECT_EQ(server.stat("signedin"), 1);  // refused, not cut off
}

TEST(ServiceLimitsE2E, BareConnectionsCannotKeepARealUserOut) {
  localserver::Config config = testConfig();
  config.maxClients = 8;  // six of them for connections that have not signed in
  RunningServer server(std::move(config));
  std::vector<std::unique_ptr<RawClient>> bare;
  for (int i = 0; i < 8; ++i) {
    bare.push_back(std::make_unique<RawClient>(server.ports().server));
    ASSERT_TRUE(bare.back()->send(Packet(mrim::MRIM_CS_HELLO)));
    ASSERT_TRUE(bare.back()->waitForPacket(mrim::MRIM_CS_HELLO_ACK));
  }
  EXPECT_EQ(server.stat("notsignedin"), 8);  // the table has room for all of them

  // The table is full: alice's connection makes room by turning the oldest away, who is told why.
  Peer alice(server, kAlice, "pw-alice");
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  ASSERT_TRUE(bare[0]->waitForPacket(mrim::MRIM_CS_LOGIN_REJ));
  EXPECT_NE(bare[0]->receivedText().find(localserver::kServerBusy), std::string::npos);
  EXPECT_TRUE(bare[0]->waitForClose());
  EXPECT_EQ(server.stat("notsignedin"), 7);
}

TEST(ServiceLimitsE2E, AFullTableAnswersServerBusyBeforeClosing) {
  localserver::Config config = testConfig();
  config.maxClients = 2;
  RunningServer server(std::move(config));
  Peer alice(server, kAlice, "pw-alice");
  Peer bob(server, kBob, "pw-bob");
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
  Peer dave(server, kDave, "pw-dave");
  dave.signIn();
  ASSERT_TRUE(dave.waitFor(std::string("OnErrorAuthorize\t") + localserver::kServerBusy));
  ASSERT_TRUE(dave.waitFor("OnDisconnect"));
  EXPECT_FALSE(dave.signedIn());
  EXPECT_FALSE(alice.has("OnDisconnect"));
}

TEST(ServiceLimitsE2E, PasswordsOutsideAsciiAreComparedInCodePage1251) {
  std::string error;
  auto dir = localserver::parseAccounts("account\tzoe@kestrix.test\tпароль\tЗоя\n", "test", error);
  ASSERT_TRUE(dir) << error;
  localserver::Config config = testConfig();
  config.directory = std::move(*dir);
  RunningServer server(std::move(config));
  Peer zoe(server, "zoe@kestrix.test", localserver::wireText("пароль"));
  zoe.signIn();
  ASSERT_TRUE(zoe.waitFor("OnSuccesAuthorize"));
  Peer wrong(server, "zoe@kestrix.test", "пароль");  // the UTF-8 bytes are not what a client sends
  wrong.signIn();
  ASSERT_TRUE(wrong.waitFor("OnErrorAuthorize\tInvalid login"));

  EXPECT_FALSE(localserver::parseAccounts("account\tzoe@kestrix.test\t密码\tЗоя\n", "test", error));
  EXPECT_NE(error.find("code page 1251"), std::string::npos) << error;
  EXPECT_EQ(error.find("密码"), std::string::npos) << "an error names no password";
}

TEST(ServiceLimitsE2E, OnePacketPerReadHandlesTheFirstPacketOfEachReadOnly) {
  localserver::Config config = testConfig();
  config.onePacketPerRead = true;
  RunningServer server(std::move(config));
  RawClient alice(server.ports().server);
  ASSERT_TRUE(alice.signIn(kAlice, "pw-alice"));

  // Three messages in one write: the first is answered, the other two are gone.
  ASSERT_TRUE(alice.send(
      testsupport::concat({message(1, kDave, "one"), message(2, kDave, "two"), message(3, kDave, "three")})));
  ASSERT_TRUE(alice.waitForCount(mrim::MRIM_CS_MESSAGE_STATUS, 1));
  ASSERT_TRUE(alice.send(message(4, kDave, "four")));
  ASSERT_TRUE(alice.waitForCount(mrim::MRIM_CS_MESSAGE_STATUS, 2));
  std::set<uint32_t> answered;
  for (const auto& [seq, status] : statuses(alice)) answered.insert(seq);
  EXPECT_EQ(answered, (std::set<uint32_t>{1, 4}));

  // A packet with part of the next header: the rest of that header later reads as a broken one.
  const Bytes next = message(6, kDave, "six");
  Bytes first = message(5, kDave, "five");
  first.insert(first.end(), next.begin(), next.begin() + 20);
  ASSERT_TRUE(alice.send(first));
  ASSERT_TRUE(alice.waitForCount(mrim::MRIM_CS_MESSAGE_STATUS, 3));
  ASSERT_TRUE(alice.send(Bytes(next.begin() + 20, next.end())));
  EXPECT_TRUE(alice.waitForClose());
  EXPECT_EQ(statuses(alice).count(6), 0u);
}

TEST(ServiceLimitsE2E, OfflineMessagesAsMailsStayUntilTheClientDeletesThem) {
  localserver::Config config = testConfig();
  config.offlineDelivery = localserver::OfflineDelivery::Mail;
  RunningServer server(std::move(config));
  const std::string away = localserver::wireText("Пока тебя не было");
  {
    RawClient alice(server.ports().server);
    ASSERT_TRUE(alice.signIn(kAlice, "pw-alice"));
    ASSERT_TRUE(alice.send(message(1, kBob, away)));
    ASSERT_TRUE(
        alice.send(testsupport::packetOf(protocol::Message{mrim::MESSAGE_FLAG_AUTHORIZE, kBob, "add me", " "}, 2)));
    ASSERT_TRUE(alice.waitForCount(mrim::MRIM_CS_MESSAGE_STATUS, 2));
  }
  struct Mail {
    protocol::Uidl uidl;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  auto signInAndTake = [&](size_t expected) {
    auto bob = std::make_unique<RawClient>(server.ports().server);
    EXPECT_TRUE(bob->signIn(kBob, "pw-bob"));
    EXPECT_TRUE(bob->waitForPacket(mrim::MRIM_CS_CONTACT_LIST2));
    EXPECT_TRUE(bob->waitForCount(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK, expected));
    std::vector<Mail> mails;
    for (auto& p : bob->packets) {
      const auto stored = p.as<protocol::OfflineMessageAck>();
      if (!stored) continue;
      Mail m;
      m.uidl = stored->uidl;
      const std::string& text = stored->message;
      const size_t blank = text.find("\r\n\r\n");
      EXPECT_NE(blank, std::string::npos);
      for (size_t at = 0; at < blank;) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        const size_t colon = line.find(": ");
        m.headers[line.substr(0, colon)] = line.substr(colon + 2);
        at = end + 2;
      }
      m.body = text.substr(blank + 4);
      mails.push_back(std::move(m));
    }
    return std::make_pair(std::move(bob), mails);
  };

  auto [bob, mails] = signInAndTake(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].headers["From"], kAlice);
  EXPECT_EQ(mails[0].headers["X-MRIM-Flags"], "00000000");
  EXPECT_EQ(mails[1].headers["X-MRIM-Flags"], "00000008");
  EXPECT_EQ(mails[0].headers["Content-Type"], "text/plain; charset=UTF-16LE");
  EXPECT_EQ(mails[0].headers["Content-Transfer-Encoding"], "base64");
  // As such servers write it: RFC 2822 with the zone as "GMT" (Qt's parser takes only the numeric form).
  QString date = QString::fromStdString(mails[0].headers["Date"]);
  ASSERT_TRUE(date.endsWith(" GMT")) << date.toStdString();
  date.replace(" GMT", " +0000");
  const QDateTime sent = QDateTime::fromString(date, Qt::RFC2822Date);
  ASSERT_TRUE(sent.isValid()) << date.toStdString();
  EXPECT_LE(std::abs(sent.secsTo(QDateTime::currentDateTimeUtc())), 3600);
  const QByteArray utf16 = QByteArray::fromBase64(QByteArray::fromStdString(mails[0].body));
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2),
            QString::fromUtf8("Пока тебя не было"));
  EXPECT_NE(mails[0].uidl, mails[1].uidl);

  // Only the first is deleted; the second comes back at the next sign-in, then is deleted too.
  bob->send(testsupport::packetOf(protocol::DeleteOfflineMessage{mails[0].uidl}));
  bob->send(testsupport::packetOf(protocol::ChangeStatus{mrim::STATUS_OFFLINE, {}, 0}));
  ASSERT_TRUE(bob->waitForClose());
  ASSERT_TRUE(pumpUntil([&] { return server.stat("signedin") == 0; }));
  auto [again, left] = signInAndTake(1);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].uidl, mails[1].uidl);
  again->send(testsupport::packetOf(protocol::DeleteOfflineMessage{left[0].uidl}));
  ASSERT_TRUE(pumpUntil([&] { return server.stat("offline") == 0; }));
}
