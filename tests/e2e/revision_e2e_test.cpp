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
using testsupport::Bytes;
using testsupport::Packet;
using testsupport::packetOf;
using testsupport::pumpUntil;
using testsupport::ReceivedPacket;

namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";        // U+1F600, beyond U+FFFF
const std::string kCjk = "\xE4\xBD\xA0\xE5\xA5\xBD";  // two Chinese characters

std::string wide(const std::string& utf8) { return protocol::utf8ToUtf16le(utf8); }

// A component signed in at 1.16 with UTF-8 texts, or at 1.13 with code page 1251 ones.
void speak(Peer& peer, int revision) {
  peer.k.ProtocolVersion = revision;
  peer.k.UTF8Text = revision == 16;
}

const ReceivedPacket* find(const RawClient& c, uint32_t type) {
  for (const ReceivedPacket& p : c.packets)
    if (p.header.MsgType == type) return &p;
  return nullptr;
}

// The test accounts without the echo contact, so that the lists hold bob alone.
localserver::Config withoutEcho() {
  localserver::Config config = testConfig();
  config.echo = false;
  return config;
}

Bytes login116(const std::string& mail, const std::string& password, uint32_t status, const std::string& type,
               const std::string& title, const std::string& description) {
  protocol::Login2 login;
  login.login = mail;
  login.password = password;
  login.status = status;
  login.statusText = {type, wide(title), wide(description)};
  login.clientString = "client=\"test\" version=\"1.0\" build=\"1\"";
  login.locale = "ru";
  login.userAgent = "raw test";
  return packetOf(login, 1, mrim::PROTO_VERSION_1_16);
}

// alice speaking 1.16 and bob 1.13 sign in; true once alice sees bob online.
bool signInAt116And113(Peer& alice, Peer& bob) {
  speak(alice, 16);
  speak(bob, 13);
  alice.signIn();
  if (!alice.waitFor("OnSuccesAuthorize")) return false;
  bob.signIn();
  return alice.waitFor("OnStatusChange\t" + kBob + "\tOnLine");
}

}  // namespace

TEST(RevisionE2E, A116LoginIsReadFieldByFieldAndAnsweredIn116) {
  RunningServer server(withoutEcho());
  Peer bob(server, kBob, "pw-bob");
  speak(bob, 16);
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));

  // A title past 32 characters and a description past 128 are cut there, without splitting the
  // emoji's surrogate pair.
  const std::string title = std::string(31, 't') + kEmoji;
  const std::string description = std::string(127, 'd') + kCjk;
  RawClient alice(server.ports().server);
  ASSERT_TRUE(alice.send(login116(kAlice, "pw-alice", mrim::STATUS_OTHER, "STATUS_DND", title, description)));
  ASSERT_TRUE(alice.waitForPacket(mrim::MRIM_CS_CONTACT_LIST2));
  ASSERT_NE(find(alice, mrim::MRIM_CS_LOGIN_ACK), nullptr);
  for (const ReceivedPacket& p : alice.packets) EXPECT_EQ(p.header.Version, mrim::PROTO_VERSION_1_16);

  const auto info = find(alice, mrim::MRIM_CS_USER_INFO)->as<protocol::UserInfo>();
  ASSERT_TRUE(info);
  ASSERT_GE(info->pairs.size(), 3u);
  EXPECT_EQ(info->pairs[2].key, "MRIM.NICKNAME");
  EXPECT_EQ(info->pairs[2].value, wide("Алиса"));

  const auto list = find(alice, mrim::MRIM_CS_CONTACT_LIST2)->as<protocol::ContactList2>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 0u);
  ASSERT_EQ(list->groups.size(), 1u);
  EXPECT_EQ(list->groupMask, "us");
  EXPECT_EQ(list->contactMask, "uussuussssus");
  EXPECT_EQ(list->groups[0].name, wide("Друзья"));
  ASSERT_FALSE(list->contacts.empty());
  const protocol::ContactList2::Contact& bobEntry = list->contacts[0];
  EXPECT_EQ(bobEntry.email, kBob);
  EXPECT_EQ(bobEntry.nick, wide("Боб"));
  EXPECT_EQ(bobEntry.status, mrim::STATUS_ONLINE);
  ASSERT_GE(bobEntry.extra.size(), 2u);
  EXPECT_EQ(bobEntry.extra[0], protocol::MaskField(std::string()));  // phone
  EXPECT_EQ(bobEntry.extra[1], protocol::MaskField(std::string("STATUS_ONLINE")));

  ASSERT_TRUE(bob.waitFor("OnStatusChange\t" + kAlice + "\tOnLine"));
  const TXStatus seen = bob.k.ContactXStatus(kAlice);
  EXPECT_EQ(seen.Type, "STATUS_DND");
  EXPECT_EQ(seen.Title, std::string(31, 't'));
  EXPECT_EQ(seen.Description, std::string(127, 'd') + "\xE4\xBD\xA0");
}

TEST(RevisionE2E, TextsPassBetweenRevisionsExactlyInto116AndAsCp1251Into113) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  Peer bob(server, kBob, "pw-bob");
  ASSERT_TRUE(signInAt116And113(alice, bob));

  // 1.16 to 1.13: what code page 1251 lacks becomes '?'.
  alice.k.SendMessage(kBob, "Привет " + kEmoji + " " + kCjk + " ґ");
  ASSERT_TRUE(bob.waitFor("OnMessage\t" + kAlice + "\t" + localserver::wireText("Привет ? ?? ґ")));
  // 1.13 to 1.16: every cp1251 character arrives as it was.
  const std::string cp1251All = "Ёжик №5 «ў» € ‰ ґ";
  bob.k.SendMessage(kAlice, localserver::wireText(cp1251All));
  ASSERT_TRUE(alice.waitFor("OnMessage\t" + kBob + "\t" + cp1251All));
}

// Mend: a stored message reaches a 1.16 session with UTF-8 texts with every character, decoded from
// its mail's charset straight to UTF-8 rather than through code page 1251.
TEST(RevisionE2E, StoredMessagesReachA116RecipientWithEveryCharacter) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  speak(alice, 16);
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  const std::string stored = kEmoji + " " + kCjk + " Ελληνικά";
  alice.k.SendMessage(kBob, stored);
  ASSERT_TRUE(alice.waitFor("OnMessageSended\t0\t" + kBob));
  Peer bob(server, kBob, "pw-bob");
  speak(bob, 16);
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnOfflineMessage\t" + kAlice + "\t" + stored));
}

TEST(RevisionE2E, StatusTypesReachTypedContactsAndPlainOnesSeeOnline) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  Peer bob(server, kBob, "pw-bob");
  ASSERT_TRUE(signInAt116And113(alice, bob));
  ASSERT_TRUE(bob.waitFor("OnContact\t" + kAlice + "\tOnLine"));
  EXPECT_EQ(alice.k.ContactXStatus(kBob).Type, "STATUS_ONLINE");

  // A typed status of 1.16 is online to 1.13; its type and texts reach a 1.16 contact.
  alice.k.SetXStatus("STATUS_DND", "Не беспокоить", "до 18:00 " + kEmoji);
  Peer bob16(server, kBob, "pw-bob");
  speak(bob16, 16);
  bob16.signIn();
  ASSERT_TRUE(bob16.waitFor("OnContact\t" + kAlice + "\tOnLine"));
  EXPECT_EQ(bob16.k.ContactXStatus(kAlice), (TXStatus{"STATUS_DND", "Не беспокоить", "до 18:00 " + kEmoji}));
  alice.k.SetXStatus("status_chat", "Готов поболтать", kCjk);
  ASSERT_TRUE(pumpUntil([&] { return bob16.k.ContactXStatus(kAlice).Type == "status_chat"; }));
  EXPECT_EQ(bob16.k.ContactXStatus(kAlice).Description, kCjk);

  // And the other way: a 1.13 contact's away comes with its plain type.
  Peer bob13(server, kBob, "pw-bob");
  speak(bob13, 13);
  bob13.signIn();
  ASSERT_TRUE(bob13.waitFor("OnContact\t" + kAlice + "\tOnLine"));
  bob13.k.SetStatus(Away);
  ASSERT_TRUE(alice.waitFor("OnStatusChange\t" + kBob + "\tAway"));
  EXPECT_EQ(alice.k.ContactXStatus(kBob).Type, "STATUS_AWAY");
}

TEST(RevisionE2E, A113SessionIsAnsweredByteForByteAsBefore) {
  RunningServer server(withoutEcho());
  RawClient alice(server.ports().server);
  ASSERT_TRUE(alice.send(Packet(mrim::MRIM_CS_HELLO, 1)));
  protocol::Login2 login;
  login.login = kAlice;
  login.password = "pw-alice";
  login.status = mrim::STATUS_OTHER;  // taken as online at 1.13
  login.userAgent = "ua";
  login.caption = "caption";
  ASSERT_TRUE(alice.send(packetOf(login, 2)));
  ASSERT_TRUE(alice.waitForPacket(mrim::MRIM_CS_CONTACT_LIST2));
  for (const ReceivedPacket& p : alice.packets) EXPECT_EQ(p.header.Version, mrim::PROTO_VERSION);
  EXPECT_EQ(find(alice, mrim::MRIM_CS_HELLO_ACK)->raw, packetOf(protocol::HelloAck{30}, 1));
  EXPECT_EQ(find(alice, mrim::MRIM_CS_LOGIN_ACK)->raw, Packet(mrim::MRIM_CS_LOGIN_ACK, 2).bytes());
  protocol::ContactList2 list;
  list.groups = {{2, localserver::wireText("Друзья"), {}}};  // a group, number 0
  list.contacts = {{0, 0, kBob, localserver::wireText("Боб"), 0, mrim::STATUS_OFFLINE, {std::string()}}};
  EXPECT_EQ(find(alice, mrim::MRIM_CS_CONTACT_LIST2)->raw, packetOf(list));
}

TEST(RevisionE2E, AVersionOfAnotherMajorIsAnsweredIn113) {
  // Mend: only major version 1 selects a later revision; 2.13 was answered as 1.16 before.
  RunningServer server(withoutEcho());
  for (const uint32_t version : {0x0201000Du, 0x00020010u, 0xFFFF0010u}) {
    SCOPED_TRACE(version);
    RawClient alice(server.ports().server);
    ASSERT_TRUE(alice.send(std::move(Packet(mrim::MRIM_CS_HELLO, 1).version(version))));
    ASSERT_TRUE(alice.waitForPacket(mrim::MRIM_CS_HELLO_ACK));
    EXPECT_EQ(find(alice, mrim::MRIM_CS_HELLO_ACK)->header.Version, mrim::PROTO_VERSION);
  }
}
