// Sessions at protocol 1.13 and 1.16 on the local service at once: each is answered in its own
// revision, texts pass between them (exactly into 1.16, in code page 1251 into 1.13), and status
// types and texts reach the contacts that can carry them.
#include <gtest/gtest.h>

#include "protocol/mrim.h"
#include "protocol/text_codec.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"
#include "tools/localserver/wire_text.h"

using namespace e2e;
using testsupport::Packet;
using testsupport::PumpUntil;
using testsupport::ReceivedPacket;

namespace {

const std::string kAlice = "alice@kestrix.test";
const std::string kBob = "bob@kestrix.test";
const std::string kEmoji = "\xF0\x9F\x98\x80";        // U+1F600, beyond U+FFFF
const std::string kCjk = "\xE4\xBD\xA0\xE5\xA5\xBD";  // two Chinese characters

std::string Wide(const std::string& utf8) { return protocol::utf8ToUtf16le(utf8); }

// A component signed in at 1.16 with UTF-8 texts, or at 1.13 with code page 1251 ones.
void Speak(Peer& peer, int revision) {
  peer.k.ProtocolVersion = revision;
  peer.k.UTF8Text = revision == 16;
}

const ReceivedPacket* Find(const RawClient& c, uint32_t type) {
  for (const ReceivedPacket& p : c.packets)
    if (p.header.MsgType == type) return &p;
  return nullptr;
}

// The test accounts without the echo contact, so that the lists hold bob alone.
localserver::Config WithoutEcho() {
  localserver::Config config = TestConfig();
  config.echo = false;
  return config;
}

Packet Login116(const std::string& mail, const std::string& password, uint32_t status, const std::string& type,
                const std::string& title, const std::string& description) {
  return std::move(Packet(mrim::MRIM_CS_LOGIN2, 1)
                       .Version(mrim::PROTO_VERSION_1_16)
                       .LPS(mail)
                       .LPS(password)
                       .UL(status)
                       .LPS(type)
                       .LPS(Wide(title))
                       .LPS(Wide(description))
                       .UL(0)
                       .LPS("client=\"test\" version=\"1.0\" build=\"1\"")
                       .LPS("ru")
                       .LPS("raw test"));
}

}  // namespace

TEST(RevisionE2E, A116LoginIsReadFieldByFieldAndAnsweredIn116) {
  RunningServer server(WithoutEcho());
  Peer bob(server, kBob, "pw-bob");
  Speak(bob, 16);
  bob.SignIn();
  ASSERT_TRUE(bob.WaitFor("OnSuccesAuthorize"));

  // A title past 32 characters and a description past 128 are cut there, without splitting the
  // emoji's surrogate pair.
  const std::string title = std::string(31, 't') + kEmoji;
  const std::string description = std::string(127, 'd') + kCjk;
  RawClient alice(server.ports().server);
  ASSERT_TRUE(alice.Send(Login116(kAlice, "pw-alice", mrim::STATUS_OTHER, "STATUS_DND", title, description)));
  ASSERT_TRUE(alice.WaitForPacket(mrim::MRIM_CS_CONTACT_LIST2));
  ASSERT_NE(Find(alice, mrim::MRIM_CS_LOGIN_ACK), nullptr);
  for (const ReceivedPacket& p : alice.packets) EXPECT_EQ(p.header.Version, mrim::PROTO_VERSION_1_16);

  ReceivedPacket info = *Find(alice, mrim::MRIM_CS_USER_INFO);
  info.LPS(), info.LPS(), info.LPS(), info.LPS();
  EXPECT_EQ(info.LPS(), "MRIM.NICKNAME");
  EXPECT_EQ(info.LPS(), Wide("Алиса"));

  ReceivedPacket list = *Find(alice, mrim::MRIM_CS_CONTACT_LIST2);
  EXPECT_EQ(list.UL(), 0u);
  EXPECT_EQ(list.UL(), 1u);
  EXPECT_EQ(list.LPS(), "us");
  EXPECT_EQ(list.LPS(), "uussuussssus");
  list.UL();
  EXPECT_EQ(list.LPS(), Wide("Друзья"));
  list.UL(), list.UL();
  EXPECT_EQ(list.LPS(), kBob);
  EXPECT_EQ(list.LPS(), Wide("Боб"));
  list.UL();
  EXPECT_EQ(list.UL(), mrim::STATUS_ONLINE);
  EXPECT_EQ(list.LPS(), "");  // phone
  EXPECT_EQ(list.LPS(), "STATUS_ONLINE");

  ASSERT_TRUE(bob.WaitFor("OnStatusChange\t" + kAlice + "\tOnLine"));
  const TXStatus seen = bob.k.ContactXStatus(kAlice);
  EXPECT_EQ(seen.Type, "STATUS_DND");
  EXPECT_EQ(seen.Title, std::string(31, 't'));
  EXPECT_EQ(seen.Description, std::string(127, 'd') + "\xE4\xBD\xA0");
}

TEST(RevisionE2E, TextsPassBetweenRevisionsExactlyInto116AndAsCp1251Into113) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  Peer bob(server, kBob, "pw-bob");
  Speak(alice, 16);
  Speak(bob, 13);
  alice.SignIn();
  ASSERT_TRUE(alice.WaitFor("OnSuccesAuthorize"));
  bob.SignIn();
  ASSERT_TRUE(alice.WaitFor("OnStatusChange\t" + kBob + "\tOnLine"));

  // 1.16 to 1.13: what code page 1251 lacks becomes '?'.
  alice.k.SendMessage(kBob, "Привет " + kEmoji + " " + kCjk + " ґ");
  ASSERT_TRUE(bob.WaitFor("OnMessage\t" + kAlice + "\t" + localserver::WireText("Привет ? ?? ґ")));
  // 1.13 to 1.16: every cp1251 character arrives as it was.
  const std::string cp1251All = "Ёжик №5 «ў» € ‰ ґ";
  bob.k.SendMessage(kAlice, localserver::WireText(cp1251All));
  ASSERT_TRUE(alice.WaitFor("OnMessage\t" + kBob + "\t" + cp1251All));
}

// Mend: a stored message reaches a 1.16 session with UTF-8 texts with every character, decoded from
// its mail's charset straight to UTF-8 rather than through code page 1251.
TEST(RevisionE2E, StoredMessagesReachA116RecipientWithEveryCharacter) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  Speak(alice, 16);
  alice.SignIn();
  ASSERT_TRUE(alice.WaitFor("OnSuccesAuthorize"));
  const std::string stored = kEmoji + " " + kCjk + " Ελληνικά";
  alice.k.SendMessage(kBob, stored);
  ASSERT_TRUE(alice.WaitFor("OnMessageSended\t0\t" + kBob));
  Peer bob(server, kBob, "pw-bob");
  Speak(bob, 16);
  bob.SignIn();
  ASSERT_TRUE(bob.WaitFor("OnOfflineMessage\t" + kAlice + "\t" + stored));
}

TEST(RevisionE2E, StatusTypesReachTypedContactsAndPlainOnesSeeOnline) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  Peer bob(server, kBob, "pw-bob");
  Speak(alice, 16);
  Speak(bob, 13);
  alice.SignIn();
  ASSERT_TRUE(alice.WaitFor("OnSuccesAuthorize"));
  bob.SignIn();
  ASSERT_TRUE(alice.WaitFor("OnStatusChange\t" + kBob + "\tOnLine"));
  ASSERT_TRUE(bob.WaitFor("OnContact\t" + kAlice + "\tOnLine"));
  EXPECT_EQ(alice.k.ContactXStatus(kBob).Type, "STATUS_ONLINE");

  // A typed status of 1.16 is online to 1.13; its type and texts reach a 1.16 contact.
  alice.k.SetXStatus("STATUS_DND", "Не беспокоить", "до 18:00 " + kEmoji);
  Peer bob16(server, kBob, "pw-bob");
  Speak(bob16, 16);
  bob16.SignIn();
  ASSERT_TRUE(bob16.WaitFor("OnContact\t" + kAlice + "\tOnLine"));
  EXPECT_EQ(bob16.k.ContactXStatus(kAlice), (TXStatus{"STATUS_DND", "Не беспокоить", "до 18:00 " + kEmoji}));
  alice.k.SetXStatus("status_chat", "Готов поболтать", kCjk);
  ASSERT_TRUE(PumpUntil([&] { return bob16.k.ContactXStatus(kAlice).Type == "status_chat"; }));
  EXPECT_EQ(bob16.k.ContactXStatus(kAlice).Description, kCjk);

  // And the other way: a 1.13 contact's away comes with its plain type.
  Peer bob13(server, kBob, "pw-bob");
  Speak(bob13, 13);
  bob13.SignIn();
  ASSERT_TRUE(bob13.WaitFor("OnContact\t" + kAlice + "\tOnLine"));
  bob13.k.SetStatus(Away);
  ASSERT_TRUE(alice.WaitFor("OnStatusChange\t" + kBob + "\tAway"));
  EXPECT_EQ(alice.k.ContactXStatus(kBob).Type, "STATUS_AWAY");
}

TEST(RevisionE2E, A113SessionIsAnsweredByteForByteAsBefore) {
  RunningServer server(WithoutEcho());
  RawClient alice(server.ports().server);
  ASSERT_TRUE(alice.Send(Packet(mrim::MRIM_CS_HELLO, 1)));
  ASSERT_TRUE(alice.Send(Packet(mrim::MRIM_CS_LOGIN2, 2)
                             .LPS(kAlice)
                             .LPS("pw-alice")
                             .UL(mrim::STATUS_OTHER)  // taken as online at 1.13
                             .LPS("ua")
                             .LPS("caption")));
  ASSERT_TRUE(alice.WaitForPacket(mrim::MRIM_CS_CONTACT_LIST2));
  for (const ReceivedPacket& p : alice.packets) EXPECT_EQ(p.header.Version, mrim::PROTO_VERSION);
  EXPECT_EQ(Find(alice, mrim::MRIM_CS_HELLO_ACK)->raw, Packet(mrim::MRIM_CS_HELLO_ACK, 1).UL(30).bytes());
  EXPECT_EQ(Find(alice, mrim::MRIM_CS_LOGIN_ACK)->raw, Packet(mrim::MRIM_CS_LOGIN_ACK, 2).bytes());
  const auto list = Packet(mrim::MRIM_CS_CONTACT_LIST2)
                        .UL(0)
                        .UL(1)
                        .LPS("us")
                        .LPS("uussuus")
                        .UL(2)  // a group, number 0
                        .LPS(localserver::WireText("Друзья"))
                        .UL(0)
                        .UL(0)
                        .LPS(kBob)
                        .LPS(localserver::WireText("Боб"))
                        .UL(0)
                        .UL(mrim::STATUS_OFFLINE)
                        .LPS("")
                        .bytes();
  EXPECT_EQ(Find(alice, mrim::MRIM_CS_CONTACT_LIST2)->raw, list);
}

TEST(RevisionE2E, AVersionOfAnotherMajorIsAnsweredIn113) {
  // Mend: only major version 1 selects a later revision; 2.13 was answered as 1.16 before.
  RunningServer server(WithoutEcho());
  for (const uint32_t version : {0x0201000Du, 0x00020010u, 0xFFFF0010u}) {
    SCOPED_TRACE(version);
    RawClient alice(server.ports().server);
    ASSERT_TRUE(alice.Send(std::move(Packet(mrim::MRIM_CS_HELLO, 1).Version(version))));
    ASSERT_TRUE(alice.WaitForPacket(mrim::MRIM_CS_HELLO_ACK));
    EXPECT_EQ(Find(alice, mrim::MRIM_CS_HELLO_ACK)->header.Version, mrim::PROTO_VERSION);
  }
}
