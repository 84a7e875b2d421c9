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

using servicetest::OfType;
using servicetest::ServiceOnAClock;
using testsupport::Packet;
using testsupport::ReceivedPacket;

namespace {

const std::string kAlice = "alice@kestrix.test";
const std::string kBob = "bob@kestrix.test";
const std::string kDave = "dave@kestrix.test";
const std::string kErin = "erin@kestrix.test";
constexpr uint32_t kNoIndex = 0xFFFFFFFF;

localserver::Config ContactsConfig(const std::string& statePath = "") {
  std::string error;
  auto dir = localserver::ParseAccounts("account\t" + kAlice + "\tdemo\tАлиса\naccount\t" + kBob +
                                            "\tdemo\tБоб\naccount\t" + kDave + "\tdemo\tДэйв\naccount\t" + kErin +
                                            "\tdemo\tЭрин\ncontact\t" + kAlice + "\t" + kBob + "\tДрузья\tБоб\n",
                                        "test", error);
  localserver::Config config;
  config.directory = std::move(*dir);
  config.echo = false;
  config.statePath = statePath;
  return config;
}

Packet AddContact(uint32_t seq, uint32_t flags, uint32_t group, const std::string& mail, const std::string& nick,
                  const std::string& text) {
  return std::move(Packet(mrim::MRIM_CS_ADD_CONTACT, seq).UL(flags).UL(group).LPS(mail).LPS(nick).UL(0).LPS(text));
}

Packet Modify(uint32_t seq, uint32_t id, uint32_t flags, uint32_t group, const std::string& mail,
              const std::string& nick = "") {
  return std::move(Packet(mrim::MRIM_CS_MODIFY_CONTACT, seq).UL(id).UL(flags).UL(group).LPS(mail).LPS(nick).LPS(""));
}

// Answers of one type by the sequence number they carry: (status, index) for ADD_CONTACT_ACK.
std::map<uint32_t, std::pair<uint32_t, uint32_t>> AddAnswers(const std::vector<ReceivedPacket>& packets) {
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> answers;
  for (auto p : OfType(packets, mrim::MRIM_CS_ADD_CONTACT_ACK)) {
    const uint32_t status = p.UL();
    answers[p.header.Seq] = {status, p.UL()};
  }
  return answers;
}

std::map<uint32_t, uint32_t> ModifyAnswers(const std::vector<ReceivedPacket>& packets) {
  std::map<uint32_t, uint32_t> answers;
  for (auto p : OfType(packets, mrim::MRIM_CS_MODIFY_CONTACT_ACK)) answers[p.header.Seq] = p.UL();
  return answers;
}

protocol::ContactList2 ListOf(const std::vector<ReceivedPacket>& packets) {
  const auto lists = OfType(packets, mrim::MRIM_CS_CONTACT_LIST2);
  if (lists.empty()) return {};
  protocol::PacketReader reader(lists.back().header, lists.back().payload);
  return protocol::ContactList2::Parse(reader);
}

}  // namespace

TEST(ServiceContacts, AddingAnswersEachCaseWithItsStatusAndAsksThePersonAdded) {
  ServiceOnAClock service(ContactsConfig());
  const size_t alice = service.Connect();
  service.SignIn(alice, kAlice);
  const size_t dave = service.Connect();
  service.SignIn(dave, kDave);
  service.Received(dave);
  const std::string polite = localserver::WireText("Здравствуйте! Добавьте меня, пожалуйста.");

  const struct {
    const char* name;
    testsupport::Bytes request;
    uint32_t status;
    uint32_t index;
  } cases[] = {
      {"a new contact", AddContact(1, 0, 0, kDave, localserver::WireText("Дэйв"), polite), 0, 21},
      {"the same again", AddContact(2, 0, 0, "DAVE@kestrix.test", "", polite), 5, kNoIndex},
      {"no such user", AddContact(3, 0, 0, "nobody@kestrix.test", "", ""), 3, kNoIndex},
      {"not an address", AddContact(4, 0, 0, "dave at kestrix", "", ""), 4, kNoIndex},
      {"oneself", AddContact(5, 0, 0, kAlice, "", ""), 4, kNoIndex},
      {"a group that does not exist", AddContact(6, 0, 7, kErin, "", ""), 4, kNoIndex},
      {"fields cut short", Packet(mrim::MRIM_CS_ADD_CONTACT, 7).UL(0).UL(0).LPS(kErin), 4, kNoIndex},
      {"a group", AddContact(8, 0x2, 0, localserver::WireText("Коллеги"), "", ""), 0, 1},
      {"the same group again", AddContact(9, 0x2, 0, localserver::WireText("Коллеги"), "", ""), 5, kNoIndex},
      {"a group with no name", AddContact(10, 0x2, 0, "", "", ""), 4, kNoIndex},
      {"a contact in the new group", AddContact(11, 0, 1, kErin, localserver::WireText("Эрин"), "hi"), 0, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.Send(alice, c.request);
    const auto answers = AddAnswers(service.Received(alice));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.begin()->second, std::make_pair(c.status, c.index));
  }
  // Groups up to twenty, then the group limit.
  for (uint32_t g = 2; g < 20; ++g) service.Send(alice, AddContact(100 + g, 0x2, 0, "g" + std::to_string(g), "", ""));
  service.Received(alice);
  service.Send(alice, AddContact(200, 0x2, 0, "one too many", "", ""));
  EXPECT_EQ(AddAnswers(service.Received(alice))[200], std::make_pair(6u, kNoIndex));

  // dave, online, is asked with the text as it was sent; erin gets hers at sign-in.
  auto asks = OfType(service.Received(dave), mrim::MRIM_CS_MESSAGE_ACK);
  ASSERT_EQ(asks.size(), 1u);
  asks[0].UL();
  EXPECT_EQ(asks[0].UL(), mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NORECV);
  EXPECT_EQ(asks[0].LPS(), kAlice);
  EXPECT_EQ(asks[0].LPS(), polite);
  const size_t erin = service.Connect();
  service.SignIn(erin, kErin);
  auto stored = OfType(service.Received(erin), mrim::MRIM_CS_OFFLINE_MESSAGE_ACK);
  ASSERT_EQ(stored.size(), 1u);
  stored[0].cursor = 8;
  EXPECT_NE(stored[0].LPS().find("X-MRIM-Flags: 0000000C"), std::string::npos);

  const std::string list = service.Server().Execute("contacts " + kAlice);
  EXPECT_NE(list.find("contact 21 " + kDave + " 0 0x0 unauthorized Дэйв"), std::string::npos) << list;
  EXPECT_NE(list.find("contact 22 " + kErin + " 1 0x0 unauthorized Эрин"), std::string::npos) << list;
}

TEST(ServiceContacts, AGrantClearsTheMarkAndTellsTheRequester) {
  ServiceOnAClock service(ContactsConfig());
  const size_t alice = service.Connect();
  service.SignIn(alice, kAlice);
  service.Send(alice, AddContact(1, 0, 0, kDave, "Дэйв", "?"));
  const size_t dave = service.Connect();
  service.SignIn(dave, kDave);
  service.Received(alice);

  // Before the grant dave is in the list, offline and marked; every contact is listed, online or not.
  const size_t again = service.Connect();
  service.SignIn(again, kAlice);
  const protocol::ContactList2 before = ListOf(service.Received(again));
  EXPECT_EQ(before.groupMask, "us");
  EXPECT_EQ(before.contactMask, "uussuus");
  ASSERT_EQ(before.groups.size(), 1u);
  EXPECT_EQ(before.groups[0].flags, 0x2u);
  EXPECT_EQ(before.groups[0].name, localserver::WireText("Друзья"));
  ASSERT_EQ(before.contacts.size(), 2u);
  EXPECT_EQ(before.contacts[0].email, kBob);
  EXPECT_EQ(before.contacts[0].status, mrim::STATUS_OFFLINE);
  EXPECT_EQ(before.contacts[1].email, kDave);
  EXPECT_EQ(before.contacts[1].serverFlags, 1u);
  EXPECT_EQ(before.contacts[1].status, mrim::STATUS_OFFLINE);

  service.Send(dave, Packet(mrim::MRIM_CS_AUTHORIZE).LPS(kAlice));
  const auto packets = service.Received(again);
  auto acks = OfType(packets, mrim::MRIM_CS_AUTHORIZE_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].LPS(), kDave);
  auto statuses = OfType(packets, mrim::MRIM_CS_USER_STATUS);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].UL(), mrim::STATUS_ONLINE);
  EXPECT_NE(service.Server().Execute("contacts " + kAlice).find(kDave + " 0 0x0 authorized"), std::string::npos);
  // A grant given twice is told once.
  service.Send(dave, Packet(mrim::MRIM_CS_AUTHORIZE).LPS(kAlice));
  EXPECT_TRUE(OfType(service.Received(again), mrim::MRIM_CS_AUTHORIZE_ACK).empty());
}

TEST(ServiceContacts, ChangesFindTheContactByNumberOrAddressAndAnswerWithTheRequestsSeq) {
  for (const bool byMail : {false, true}) {
    SCOPED_TRACE(byMail ? "finding by address only" : "finding by number");
    localserver::Config config = ContactsConfig();
    config.modifyByMail = byMail;
    ServiceOnAClock service(config);
    const size_t alice = service.Connect();
    service.SignIn(alice, kAlice);
    service.Send(alice, AddContact(1, 0x2, 0, "Work", "", ""));
    service.Send(alice, AddContact(2, 0, 0, kDave, "D", ""));
    service.Received(alice);
    const struct {
      const char* name;
      testsupport::Bytes request;
      uint32_t status;        // finding by number
      uint32_t statusByMail;  // ignoring the number
    } cases[] = {
        {"rename by number and address", Modify(10, 21, 0, 0, kDave, "Dave"), 0, 0},
        {"number and address disagree", Modify(11, 20, 0, 0, kDave, "X"), 4, 0},
        {"by address with number 0", Modify(12, 0, 0, 1, kDave, ""), 0, 0},
        {"by number without an address", Modify(13, 21, 0, 1, "", "Dave2"), 0, 4},
        {"move to a group that does not exist", Modify(14, 21, 0, 9, kDave, ""), 4, 4},
        {"remove a group that is not empty", Modify(15, 0, 0x3, 0, ""), 4, 4},
        {"rename a group", Modify(16, 1, 0x2, 0, "Job"), 0, 0},
        {"remove bob by number", Modify(17, 20, 0x1, 0, kBob), 0, 0},
        {"remove bob again", Modify(18, 20, 0x1, 0, kBob), 4, 4},
        {"remove the emptied group", Modify(19, 0, 0x3, 0, ""), 0, 0},
        {"nobody", Modify(20, 0, 0x1, 0, "nobody@kestrix.test"), 4, 4},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      service.Send(alice, c.request);
      const auto answers = ModifyAnswers(service.Received(alice));
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers.begin()->first, testsupport::Bytes(c.request)[8]) << "the answer carries the request's seq";
      EXPECT_EQ(answers.begin()->second, byMail ? c.statusByMail : c.status);
    }
    // dave's number stayed 21 all session; at the next sign-in the list has no gaps.
    const size_t again = service.Connect();
    service.SignIn(again, kAlice);
    const protocol::ContactList2 list = ListOf(service.Received(again));
    ASSERT_EQ(list.groups.size(), 1u);
    EXPECT_EQ(list.groups[0].name, "Job");
    EXPECT_EQ(list.groups[0].flags, 0x2u);
    ASSERT_EQ(list.contacts.size(), 1u);
    EXPECT_EQ(list.contacts[0].email, kDave);
    EXPECT_EQ(list.contacts[0].group, 0u);
  }
}

TEST(ServiceContacts, AModeThatLeavesOutSomeAnswersStillAnswersWithTheRightSeq) {
  localserver::Config config = ContactsConfig();
  config.skipModifyAnswerEvery = 2;
  ServiceOnAClock service(config);
  const size_t alice = service.Connect();
  service.SignIn(alice, kAlice);
  service.Received(alice);
  for (uint32_t seq = 31; seq <= 34; ++seq) service.Send(alice, Modify(seq, 0, 0, 0, kBob, "B" + std::to_string(seq)));
  const auto answers = ModifyAnswers(service.Received(alice));
  EXPECT_EQ(answers, (std::map<uint32_t, uint32_t>{{31, 0}, {33, 0}}));
  EXPECT_NE(service.Server().Execute("contacts " + kAlice).find("B34"), std::string::npos);
}

TEST(ServiceContacts, ListsAreKeptInTheStateFile) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("state").toStdString();
  std::string before;
  {
    ServiceOnAClock service(ContactsConfig(path));
    const size_t alice = service.Connect();
    service.SignIn(alice, kAlice);
    service.Send(alice, AddContact(1, 0x2, 0, "Work", "", ""));
    service.Send(alice, AddContact(2, 0, 1, kDave, "D", ""));
    service.Send(alice, Modify(3, 20, 0x1, 0, kBob));
    ASSERT_EQ(ModifyAnswers(service.Received(alice))[3], 0u);
    before = service.Server().Execute("contacts " + kAlice);
  }
  localserver::Server restarted(ContactsConfig(path));
  std::string error;
  ASSERT_TRUE(restarted.LoadState(error)) << error;
  EXPECT_EQ(restarted.Execute("contacts " + kAlice), before);
  EXPECT_EQ(before.find(kBob), std::string::npos);
}
