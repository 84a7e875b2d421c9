// Contact lists in the local service as today's servers keep them: adding contacts and groups with
// each answer's status, the authorization request and its grant, renaming, moving and removing by
// number or by address, the list at sign-in, and all of it kept in the state file.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/robustness/service_on_a_clock.h"
#include "tools/localserver/wire_text.h"

using namespace servicetest;
using namespace testsupport;

namespace {

const std::string kDave = "dave@kestrix.test";
const std::string kErin = "erin@kestrix.test";
// What a refused ADD_CONTACT carries instead of a number. 0 would not do, since a list's first
// group has number 0.
constexpr uint32_t kNoIndex = 0xFFFFFFFF;

// Four accounts, with bob as alice's one contact in her one group. The numbers the tests expect
// follow from this: the group is 0 and bob is 20, so the next group is 1 and the next contact 21.
localserver::Config contactsConfig(const std::string& statePath = "") {
  std::string error;
  auto dir = localserver::parseAccounts("account\t" + kAlice + "\tdemo\tАлиса\naccount\t" + kBob +
                                            "\tdemo\tБоб\naccount\t" + kDave + "\tdemo\tДэйв\naccount\t" + kErin +
                                            "\tdemo\tЭрин\ncontact\t" + kAlice + "\t" + kBob + "\tДрузья\tБоб\n",
                                        "test", error);
  localserver::Config config;
  config.directory = std::move(*dir);
  config.echo = false;
  config.statePath = statePath;
  return config;
}

// With flag 0x2 the request adds a group and `mail` holds its name; without it, `group` is the
// number of the group the contact goes into.
Bytes addContact(uint32_t seq, uint32_t flags, uint32_t group, const std::string& mail, const std::string& nick,
                 const std::string& text) {
  return packetOf(protocol::AddContact{flags, group, mail, nick, 0, text}, seq);
}

// Flag 0x1 removes and 0x2 means a group, so 0x3 removes a group. For a group `id` is its number
// and `mail` its new name; for a contact an `id` of 0 leaves the finding to the address.
Bytes modify(uint32_t seq, uint32_t id, uint32_t flags, uint32_t group, const std::string& mail,
             const std::string& nick = "") {
  return packetOf(protocol::ModifyContact{id, flags, group, mail, nick, ""}, seq);
}

// Answers of one type by the sequence number they carry: (status, index) for ADD_CONTACT_ACK.
std::map<uint32_t, std::pair<uint32_t, uint32_t>> addAnswers(const std::vector<ReceivedPacket>& packets) {
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> answers;
  for (const auto& p : ofType(packets, mrim::MRIM_CS_ADD_CONTACT_ACK))
    if (const auto ack = p.as<protocol::AddContactAck>()) answers[p.header.Seq] = {ack->status, ack->index};
  return answers;
}

std::map<uint32_t, uint32_t> modifyAnswers(const std::vector<ReceivedPacket>& packets) {
  std::map<uint32_t, uint32_t> answers;
  for (const auto& p : ofType(packets, mrim::MRIM_CS_MODIFY_CONTACT_ACK))
    if (const auto ack = p.as<protocol::ModifyContactAck>()) answers[p.header.Seq] = ack->status;
  return answers;
}

protocol::ContactList2 listOf(const std::vector<ReceivedPacket>& packets) {
  const auto lists = ofType(packets, mrim::MRIM_CS_CONTACT_LIST2);
  if (lists.empty()) return {};
  return lists.back().as<protocol::ContactList2>().value_or(protocol::ContactList2{});
}

}  // namespace

// The cases run in order in one session and lean on each other: case 2 repeats the contact of case
// 1, case 9 the group of case 8, and case 11 uses that group. Refused requests use up no number,
// so erin gets 22 right after dave's 21.
TEST(ServiceContacts, AddingAnswersEachCaseWithItsStatusAndAsksThePersonAdded) {
  ServiceOnAClock service(contactsConfig());
  const size_t alice = service.connect();
  service.signIn(alice, kAlice);
  const size_t dave = service.connect();
  service.signIn(dave, kDave);
  service.received(dave);
  const std::string polite = localserver::wireText("Здравствуйте! Добавьте меня, пожалуйста.");

  const struct {
    const char* name;
    Bytes request;
    uint32_t status;
    uint32_t index;
  } cases[] = {
      {"a new contact", addContact(1, 0, 0, kDave, localserver::wireText("Дэйв"), polite), 0, 21},
      {"the same again", addContact(2, 0, 0, "DAVE@kestrix.test", "", polite), 5, kNoIndex},
      {"no such user", addContact(3, 0, 0, "nobody@kestrix.test", "", ""), 3, kNoIndex},
      {"not an address", addContact(4, 0, 0, "dave at kestrix", "", ""), 4, kNoIndex},
      {"oneself", addContact(5, 0, 0, kAlice, "", ""), 4, kNoIndex},
      {"a group that does not exist", addContact(6, 0, 7, kErin, "", ""), 4, kNoIndex},
      // Hand-built: it ends after the address.
      {"fields cut short", Packet(mrim::MRIM_CS_ADD_CONTACT, 7).ul(0).ul(0).lps(kErin), 4, kNoIndex},
      {"a group", addContact(8, 0x2, 0, localserver::wireText("Коллеги"), "", ""), 0, 1},
      {"the same group again", addContact(9, 0x2, 0, localserver::wireText("Коллеги"), "", ""), 5, kNoIndex},
      {"a group with no name", addContact(10, 0x2, 0, "", "", ""), 4, kNoIndex},
      {"a contact in the new group", addContact(11, 0, 1, kErin, localserver::wireText("Эрин"), "hi"), 0, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.send(alice, c.request);
    const auto answers = addAnswers(service.received(alice));
    // Each read takes what came since the one before, so this sees the current request's answer
    // alone.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.begin()->second, std::make_pair(c.status, c.index));
  }
  // Groups up to twenty, then the group limit.
  for (uint32_t g = 2; g < 20; ++g) service.send(alice, addContact(100 + g, 0x2, 0, "g" + std::to_string(g), "", ""));
  service.received(alice);
  service.send(alice, addContact(200, 0x2, 0, "one too many", "", ""));
  EXPECT_EQ(addAnswers(service.received(alice))[200], std::make_pair(6u, kNoIndex));

  // dave, online, is asked with the text as it was sent; erin gets hers at sign-in.
  auto asks = ofType(service.received(dave), mrim::MRIM_CS_MESSAGE_ACK);
  // Case 2 sent the same text for dave and was refused with 5, so a second ask here would mean
  // that refused requests reach him too.
  ASSERT_EQ(asks.size(), 1u);
  const auto ask = asks[0].as<protocol::MessageAck>();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->flags, mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NORECV);
  EXPECT_EQ(ask->from, kAlice);
  EXPECT_EQ(ask->text, polite);
  const size_t erin = service.connect();
  service.signIn(erin, kErin);
  auto stored = ofType(service.received(erin), mrim::MRIM_CS_OFFLINE_MESSAGE_ACK);
  // Erin was offline when added. Cases 6 and 7 named her too but were refused, so just the request
  // of case 11 is waiting.
  ASSERT_EQ(stored.size(), 1u);
  const auto storedAsk = stored[0].as<protocol::OfflineMessageAck>();
  ASSERT_TRUE(storedAsk);
  EXPECT_NE(storedAsk->message.find("X-MRIM-Flags: 0000000C"), std::string::npos);

  const std::string list = service.server().execute("contacts " + kAlice);
  EXPECT_NE(list.find("contact 21 " + kDave + " 0 0x0 unauthorized Дэйв"), std::string::npos) << list;
  EXPECT_NE(list.find("contact 22 " + kErin + " 1 0x0 unauthorized Эрин"), std::string::npos) << list;
}

TEST(ServiceContacts, AGrantClearsTheMarkAndTellsTheRequester) {
  ServiceOnAClock service(contactsConfig());
  const size_t alice = service.connect();
  service.signIn(alice, kAlice);
  service.send(alice, addContact(1, 0, 0, kDave, "Дэйв", "?"));
  const size_t dave = service.connect();
  service.signIn(dave, kDave);
  service.received(alice);

  // Before the grant dave is in the list, offline and marked; every contact is listed, online or not.
  const size_t again = service.connect();
  service.signIn(again, kAlice);
  const protocol::ContactList2 before = listOf(service.received(again));
  // One letter per field, u for a number and s for a string: a group is its flags and then its
  // name.
  EXPECT_EQ(before.groupMask, "us");
  EXPECT_EQ(before.contactMask, "uussuus");
  ASSERT_EQ(before.groups.size(), 1u);
  EXPECT_EQ(before.groups[0].flags, 0x2u);
  EXPECT_EQ(before.groups[0].name, localserver::wireText("Друзья"));
  ASSERT_EQ(before.contacts.size(), 2u);
  EXPECT_EQ(before.contacts[0].email, kBob);
  EXPECT_EQ(before.contacts[0].status, mrim::STATUS_OFFLINE);
  EXPECT_EQ(before.contacts[1].email, kDave);
  EXPECT_EQ(before.contacts[1].serverFlags, 1u);
  // Dave is signed in by now, yet shown offline: his presence stays hidden until he grants the
  // request, and the online notice below comes with the grant.
  EXPECT_EQ(before.contacts[1].status, mrim::STATUS_OFFLINE);

  service.send(dave, packetOf(protocol::Authorize{kAlice}));
  // Kept in a variable because the ack and the presence notice are both in this one read; a second
  // received() would not return them again.
  const auto packets = service.received(again);
  auto acks = ofType(packets, mrim::MRIM_CS_AUTHORIZE_ACK);
  ASSERT_EQ(acks.size(), 1u);
  const auto ack = acks[0].as<protocol::AuthorizeAck>();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->email, kDave);
  auto statuses = ofType(packets, mrim::MRIM_CS_USER_STATUS);
  ASSERT_EQ(statuses.size(), 1u);
  const auto presence = statuses[0].as<protocol::UserStatus>();
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->status, mrim::STATUS_ONLINE);
  // The text runs on from the flags to the mark because a search for "authorized" alone would also
  // match "unauthorized".
  EXPECT_NE(service.server().execute("contacts " + kAlice).find(kDave + " 0 0x0 authorized"), std::string::npos);
  // A grant given twice is told once.
  service.send(dave, packetOf(protocol::Authorize{kAlice}));
  EXPECT_TRUE(ofType(service.received(again), mrim::MRIM_CS_AUTHORIZE_ACK).empty());
}

TEST(ServiceContacts, ChangesFindTheContactByNumberOrAddressAndAnswerWithTheRequestsSeq) {
  for (const bool byMail : {false, true}) {
    SCOPED_TRACE(byMail ? "finding by address only" : "finding by number");
    localserver::Config config = contactsConfig();
    config.modifyByMail = byMail;
    ServiceOnAClock service(config);
    const size_t alice = service.connect();
    service.signIn(alice, kAlice);
    service.send(alice, addContact(1, 0x2, 0, "Work", "", ""));
    service.send(alice, addContact(2, 0, 0, kDave, "D", ""));
    service.received(alice);
    const struct {
      const char* name;
      Bytes request;
      uint32_t status;        // finding by number
      uint32_t statusByMail;  // ignoring the number
    } cases[] = {
        {"rename by number and address", modify(10, 21, 0, 0, kDave, "Dave"), 0, 0},
        {"number and address disagree", modify(11, 20, 0, 0, kDave, "X"), 4, 0},
        {"by address with number 0", modify(12, 0, 0, 1, kDave, ""), 0, 0},
        {"by number without an address", modify(13, 21, 0, 1, "", "Dave2"), 0, 4},
        {"move to a group that does not exist", modify(14, 21, 0, 9, kDave, ""), 4, 4},
        {"remove a group that is not empty", modify(15, 0, 0x3, 0, ""), 4, 4},
        {"rename a group", modify(16, 1, 0x2, 0, "Job"), 0, 0},
        {"remove bob by number", modify(17, 20, 0x1, 0, kBob), 0, 0},
        {"remove bob again", modify(18, 20, 0x1, 0, kBob), 4, 4},
        {"remove the emptied group", modify(19, 0, 0x3, 0, ""), 0, 0},
        {"nobody", modify(20, 0, 0x1, 0, "nobody@kestrix.test"), 4, 4},
    };
    // Order matters: request 12 puts dave into group 1, request 15 is refused because bob is still
    // in group 0, and once request 17 has removed bob, request 19 can remove the group. Request 11
    // pairs bob's number 20 with dave's address: refused with 4 when the number counts, a plain
    // rename of dave when it is ignored.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      service.send(alice, c.request);
      const auto answers = modifyAnswers(service.received(alice));
      ASSERT_EQ(answers.size(), 1u);
      // The seq starts at byte 8 of the packet, after two 32-bit header fields, lowest byte first.
      // One byte is enough because the cases use 10 to 20; from 256 on the comparison would need
      // all four.
      EXPECT_EQ(answers.begin()->first, Bytes(c.request)[8]) << "the answer carries the request's seq";
      EXPECT_EQ(answers.begin()->second, byMail ? c.statusByMail : c.status);
    }
    // dave's number stayed 21 all session; at the next sign-in the list has no gaps.
    const size_t again = service.connect();
    service.signIn(again, kAlice);
    const protocol::ContactList2 list = listOf(service.received(again));
    ASSERT_EQ(list.groups.size(), 1u);
    EXPECT_EQ(list.groups[0].name, "Job");
    EXPECT_EQ(list.groups[0].flags, 0x2u);
    ASSERT_EQ(list.contacts.size(), 1u);
    EXPECT_EQ(list.contacts[0].email, kDave);
    // Dave was in group 1 during the session. With group 0 gone, Job is first in the new list, and
    // his group number has to follow it down to 0.
    EXPECT_EQ(list.contacts[0].group, 0u);
  }
}

TEST(ServiceContacts, AModeThatLeavesOutSomeAnswersStillAnswersWithTheRightSeq) {
  localserver::Config config = contactsConfig();
  config.skipModifyAnswerEvery = 2;
  ServiceOnAClock service(config);
  const size_t alice = service.connect();
  service.signIn(alice, kAlice);
  service.received(alice);
  for (uint32_t seq = 31; seq <= 34; ++seq) service.send(alice, modify(seq, 0, 0, 0, kBob, "B" + std::to_string(seq)));
  const auto answers = modifyAnswers(service.received(alice));
  // Every second answer is left out, so 32 and 34 are missing. Comparing the whole map also
  // catches an answer to 33 sent with the seq 32.
  EXPECT_EQ(answers, (std::map<uint32_t, uint32_t>{{31, 0}, {33, 0}}));
  // Request 34 got no answer but must have been carried out: only the answer is left out, not the
  // change.
  EXPECT_NE(service.server().execute("contacts " + kAlice).find("B34"), std::string::npos);
}

TEST(ServiceContacts, ListsAreKeptInTheStateFile) {
  // Has to outlive both services: its destructor deletes the directory and the state file in it.
  QTemporaryDir dir;
  const std::string path = dir.filePath("state").toStdString();
  std::string before;
  {
    ServiceOnAClock service(contactsConfig(path));
    const size_t alice = service.connect();
    service.signIn(alice, kAlice);
    service.send(alice, addContact(1, 0x2, 0, "Work", "", ""));
    service.send(alice, addContact(2, 0, 1, kDave, "D", ""));
    service.send(alice, modify(3, 20, 0x1, 0, kBob));
    ASSERT_EQ(modifyAnswers(service.received(alice))[3], 0u);
    before = service.server().execute("contacts " + kAlice);
  }
  // Neither run nor connected to: the state is loaded and queried directly. Its configuration
  // still lists bob as alice's contact, as the first one did.
  localserver::Server restarted(contactsConfig(path));
  std::string error;
  ASSERT_TRUE(restarted.loadState(error)) << error;
  // The listing includes the numbers, so dave must still be 21 although 20 is free: loading closes
  // no gaps, unlike a sign-in.
  EXPECT_EQ(restarted.execute("contacts " + kAlice), before);
  // The saved list replaces the configured one; otherwise bob, removed before the restart, would
  // be back.
  EXPECT_EQ(before.find(kBob), std::string::npos);
}
