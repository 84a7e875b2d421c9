// Contacts: status and flag mappings, the contact list with its masks, presence, authorization
// and the pairing of removals with their acknowledgements.
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/codes.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

// The rows fix which bit wins: with the top bit set the result is Invisible whatever else is set,
// 3 is Away although its lowest bit alone means OnLine, and 4, with neither low bit set, is
// OffLine.
TEST(Mapping, WireStatusToStatusClient) {
  const std::pair<uint32_t, TStatusClient> cases[] = {
      {0x80000001, Invisible},
      {3, Away},
      {4, OffLine},
      {0x80000000, Invisible},
      {0, OffLine},
      {1, OnLine},
      {2, Away},
      {0x80000003, Invisible},
      {0xFFFFFFFF, Invisible},
      {0x101, OnLine},
  };
  for (const auto& [wire, status] : cases) EXPECT_EQ(TKestrix::ToStatusClient(wire), status) << wire;
  // The way back is not a plain inverse: several wire values read as Invisible, but just
  // 0x80000001 is written for it.
  EXPECT_EQ(WireStatus(OffLine), 0u);
  EXPECT_EQ(WireStatus(Invisible), 0x80000001u);
}

// Several flags can be set at once, and the higher one decides: 0x18 holds 0x10 and 0x8 and gives
// clIgnore, 0xC holds 0x8 and 0x4 and gives clVisible, 0x6 gives clInvisible through its 0x4.
// 0xFFFFFFEF lacks only 0x10 and so falls to clVisible.
TEST(Mapping, ContactFlagsToInvisState) {
  const std::pair<uint32_t, TInvisStateClient> cases[] = {
      {0x18, clIgnore}, {0xC, clVisible}, {0x6, clInvisible},      {0x3, clNormal},
      {0x10, clIgnore}, {0x0, clNormal},  {0xFFFFFFEF, clVisible},
  };
  for (const auto& [flags, state] : cases) EXPECT_EQ(TKestrix::ToInvisState(flags), state) << flags;
}

// Turns the list events into text lines in the order they are raised, so a test compares order and
// content in one step. Tests that need other events set their handlers on s.k themselves, after
// the session is open.
struct Contacts : ::testing::Test {
  Session s;
  std::vector<std::string> events;
  void SetUp() override {
    s.k.OnStartRequestContactList = [this](TObject*) { events.push_back("start"); };
    s.k.OnEndRequestContactList = [this](TObject*) { events.push_back("end"); };
    s.k.OnContactGroup = [this](TObject*, Cardinal id, std::string name) {
      events.push_back("group " + std::to_string(id) + " " + name);
    };
    s.k.OnContact = [this](TObject*, Cardinal group, std::string email, std::string nick, TStatusClient status,
                           TInvisStateClient invis) {
      // The two enums are printed as numbers: status 0 OffLine, 1 OnLine, 2 Away, 3 Invisible,
      // then 0 clNormal, 1 clInvisible, 2 clVisible, 3 clIgnore. The expected lines depend on
      // these values.
      events.push_back("contact " + std::to_string(group) + " " + email + " " + nick + " " + std::to_string(status) +
                       " " + std::to_string(invis));
    };
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works on a
    // session that did not open.
    ASSERT_TRUE(s.open());
  }
};

// The payload excludes the packet header, and the events are the complete expected sequence, so a
// surplus event fails the case as well.
struct ListCase {
  const char* name;
  Bytes payload;
  std::vector<std::string> events;
};

using List = protocol::ContactList2;

// A contact entry with 99 for the field the component does not read.
List::Contact contact(uint32_t flags, uint32_t group, const std::string& email, const std::string& nick,
                      uint32_t status, std::vector<protocol::MaskField> extra = {}) {
  return {flags, group, email, nick, 99, status, std::move(extra)};
}

// The leading 0 is the list's status; any other status makes the component ignore the list, which
// is why that case is built by hand below.
List list(const std::string& groupMask, const std::string& contactMask, std::vector<List::Group> groups,
          std::vector<List::Contact> contacts) {
  return {0, groupMask, contactMask, std::move(groups), std::move(contacts)};
}

std::vector<ListCase> listCases() {
  // Two group fields and six contact fields are fixed. In a mask u announces a number and s a
  // string, and these masks announce just the fixed fields.
  const List fixedFieldsOnly = list("us", "uussuu", {{0, "Friends", {}}, {0, "Work", {}}},
                                    {contact(0x18, 1, "a@x", "Ann", 1), contact(0x0, 0, "b@x", "Bob", 0x80000001)});
  // The masks announce fields beyond the fixed ones. The reader has to step over them, a number as
  // four bytes and a string by its length, or the second entry of each kind would start in the
  // wrong place.
  const List maskExtras =
      list("usus", "uussuuss", {{0, "G0", {7u, "extra"}}, {0, "G1", {8u, ""}}},
           {contact(0x8, 5, "a@x", "Ann", 2, {"x1", "x2"}), contact(0x4, 6, "b@x", "", 0, {"", "y"})});
  // Mask characters other than u and s take no bytes. After the two fixed group fields, x is
  // passed over and the last s consumes "only this"; the contact's S, x and U consume nothing.
  const List otherMaskCharacters =
      list("uSxs", "uussuuSxU", {{0, "G", {"only this"}}}, {contact(0, 3, "a@x", "Ann", 1)});
  // The fixed fields are read even when the masks are empty, so both groups and the contact still
  // arrive.
  const List emptyMasks = list("", "", {{0, "A", {}}, {0, "B", {}}}, {contact(0, 1, "a@x", "Ann", 1)});
  const List oneContact = list("us", "uussuu", {}, {contact(0, 1, "a@x", "Ann", 1)});

  std::vector<ListCase> cases;
  // The hand-built payloads below are what no list describes: fields after a status other than 0,
  // bytes after the last entry, an entry cut short, a group count beyond the payload.
  cases.push_back({"status-not-zero", payloadOf(Packet(0).ul(1).ul(1).lps("us").lps("uussuu").ul(0).lps("G")), {}});
  // An empty payload passes as a list with status 0 and no entries: the start and end events come
  // with nothing between them.
  cases.push_back({"empty-payload", {}, {"start", "end"}});
  cases.push_back(
      {"fixed-fields-only",
       payloadOf(fixedFieldsOnly),
       {"start", "group 0 Friends", "group 1 Work", "contact 1 a@x Ann 1 3", "contact 0 b@x Bob 3 0", "end"}});
  // The two blanks after b@x stand around an empty nick. Flags 0x8 and 0x4 give the states 2 and
  // 1, and none of the extra fields reaches an event.
  cases.push_back({"mask-extras",
                   payloadOf(maskExtras),
                   {"start", "group 0 G0", "group 1 G1", "contact 5 a@x Ann 2 2", "contact 6 b@x  0 1", "end"}});
  cases.push_back({"other-mask-characters",
                   payloadOf(otherMaskCharacters),
                   {"start", "group 0 G", "contact 3 a@x Ann 1 0", "end"}});
  cases.push_back(
      {"empty-masks", payloadOf(emptyMasks), {"start", "group 0 A", "group 1 B", "contact 1 a@x Ann 1 0", "end"}});
  // Three bytes are too few for even one number, so they must not turn into another contact.
  cases.push_back({"trailing-bytes-end-the-loop",
                   concat({payloadOf(oneContact), Bytes{1, 2, 3}}),
                   {"start", "contact 1 a@x Ann 1 0", "end"}});
  // The payload stops after the address, so the nick reads as empty and the status as 0, while
  // flags 0x4 still give state 1.
  cases.push_back({"cut-short-entry-is-reported",
                   payloadOf(Packet(0).ul(0).ul(0).lps("us").lps("uussuu").ul(0x4).ul(2).lps("cut@x")),
                   {"start", "contact 2 cut@x  0 1", "end"}});
  {
    Packet p(0);
    p.ul(0).ul(0xFFFFFFFF).lps("us").lps("uussuu").ul(0).lps("G");
    p.raw(Bytes(60, 0));  // 15 more zero ULs: read as groups with empty names, then the end
    std::vector<std::string> expected{"start", "group 0 G"};
    // A zero group takes two numbers, its flags and an empty name's length. Fifteen numbers make
    // seven whole groups and an eighth cut after its flags, which is still reported, so the ids
    // run from 1 to 8.
    for (int i = 1; i <= 8; ++i) expected.push_back("group " + std::to_string(i) + " ");
    expected.push_back("end");
    cases.push_back({"group-count-beyond-the-payload", payloadOf(p), expected});
  }
  return cases;
}

TEST_F(Contacts, ContactListTable) {
  for (const ListCase& c : listCases()) {
    SCOPED_TRACE(c.name);
    // All cases go through the same session, so the lines of the previous case must be dropped
    // first.
    events.clear();
    Packet p(mrim::MRIM_CS_CONTACT_LIST2);
    p.raw(c.payload);
    ASSERT_TRUE(s.feed(p));
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(Contacts, HostileMaskAndCountsEndWithinWhatThePayloadHolds) {
  // A mask of a million characters that announce nothing, applied to every one of many entries, and
  // a mask announcing a million fields: each entry may only cost what it consumes.
  for (const char fill : {'x', 'u'}) {
    events.clear();
    Packet p(mrim::MRIM_CS_CONTACT_LIST2);
    // The x fill announces nothing and the u fill a million more numbers per entry, while the
    // group count claims far more groups than the payload can hold.
    p.ul(0).ul(0xFFFFFFFF).lps(std::string(1 << 20, fill)).lps("uussuu" + std::string(1 << 20, fill));
    p.raw(Bytes(1 << 20, 0));
    ASSERT_TRUE(s.feed(p));
    EXPECT_EQ(events.front(), "start");
    EXPECT_EQ(events.back(), "end");
    // The limit is one event for every four bytes of the zero block plus start and end, 1048576 /
    // 4 + 2 = 262146. An entry that used up no bytes would push the count past it.
    EXPECT_LE(events.size(), (1u << 20) / 4 + 2);
  }
}

TEST_F(Contacts, PresenceChange) {
  std::vector<std::string> changes;
  s.k.OnStatusChange = [&](TObject*, std::string email, TStatusClient status) {
    changes.push_back(email + " " + std::to_string(status));
  };
  // The three packets arrive in one feed, so the component must also split them correctly.
  ASSERT_TRUE(s.feed(concat({packetOf(protocol::UserStatus{2, "a@x", {}, 0, ""}),
                             packetOf(protocol::UserStatus{0x80000001, "b@x", {}, 0, ""}),
                             Packet(mrim::MRIM_CS_USER_STATUS)})));  // the last one empty
  // The empty packet still raises the event, with an empty address and status 0.
  EXPECT_EQ(changes, (std::vector<std::string>{"a@x 2", "b@x 3", " 0"}));
}

TEST_F(Contacts, AuthorizeAndRemoveSendTheirPayloads) {
  s.k.Authorize("a@x");
  // The arguments are address, nick, contact id and group id; in the packet the id comes first and
  // the group third, as 7 and 3 show in the next call.
  s.k.RemoveContact("a@x", "", 0, 0);
  s.k.RemoveContact("b@x", "Bob", 7, 3);
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header.MsgType, mrim::MRIM_CS_AUTHORIZE);
  EXPECT_EQ(sent[0].payload, payloadOf(protocol::Authorize{"a@x"}));
  EXPECT_EQ(sent[1].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  // Authorize has taken sequence number 0, so the first removal gets 1.
  EXPECT_EQ(sent[1].header.Seq, 1u);
  EXPECT_EQ(sent[1].payload, payloadOf(protocol::ModifyContact{0, 1, 0, "a@x", "", ""}));
  EXPECT_EQ(sent[2].payload, payloadOf(protocol::ModifyContact{7, 1, 3, "b@x", "Bob", ""}));
  // The authorization uses up a number but is not kept as pending: three packets went out, yet
  // only the two removals wait for an answer.
  EXPECT_EQ(s.k.ModifyContactList().Count(), 2u);
  EXPECT_EQ(s.k.Seq(), 3u);
}

TEST_F(Contacts, RemovalAcknowledgementsPairByOrder) {
  std::vector<std::string> acks;
  s.k.OnModifyContact = [&](TObject*, Cardinal group, Cardinal user, std::string email, std::string nick) {
    acks.push_back("ok " + std::to_string(group) + " " + std::to_string(user) + " " + email + " " + nick);
  };
  s.k.OnModifyContactError = [&](TObject*, Cardinal group, Cardinal user, std::string email, std::string nick,
                                 Cardinal reason) {
    acks.push_back("error " + std::to_string(group) + " " + std::to_string(user) + " " + email + " " + nick + " " +
                   std::to_string(reason));
  };
  ASSERT_TRUE(s.feed(packetOf(protocol::ModifyContactAck{0})));  // nothing pending: ignored
  s.k.RemoveContact("a@x", "", 0, 0);
  s.k.RemoveContact("b@x", "Bob", 9, 4);
  s.k.RemoveContact("c@x", "", 0, 0);
  // Number 77 belongs to no request, so that answer goes to the oldest removal, a@x. The next one
  // takes b@x and passes its status 5 on as the reason. The third answers an addition, and as none
  // is pending it raises nothing and leaves c@x waiting.
  ASSERT_TRUE(s.feed(concat({packetOf(protocol::ModifyContactAck{0}, 77), packetOf(protocol::ModifyContactAck{5}),
                             Packet(mrim::MRIM_CS_ADD_CONTACT_ACK).ul(0)})));  // the last one without its index
  EXPECT_EQ(acks, (std::vector<std::string>{"ok 0 0 a@x ", "error 4 9 b@x Bob 5"}));
  s.k.OnModifyContact = nullptr;
  ASSERT_TRUE(s.feed(packetOf(protocol::ModifyContactAck{0})));  // unassigned: still taken
  // The answer for c@x removes its entry although no handler is set; otherwise the entry would
  // stay and be paired with a later answer.
  EXPECT_EQ(s.k.ModifyContactList().Count(), 0u);
  EXPECT_EQ(acks.size(), 2u);
}

// The answer events of contact and group requests, each as one line.
struct ListAnswers {
  std::vector<std::string> lines;
  // The handlers write into lines through the captured this, so the object must not be copied or
  // moved while k can raise events. They replace the handlers k had for these eight events.
  explicit ListAnswers(TKestrix& k) {
    // Each of these helpers makes a handler that starts its line with the given name, so one list
    // shows which event came and in what order.
    auto contact = [this](const char* name) {
      return [this, name](TObject*, Cardinal group, Cardinal id, std::string email, std::string nick) {
        lines.push_back(std::string(name) + " " + std::to_string(group) + " " + std::to_string(id) + " " + email + " " +
                        nick);
      };
    };
    auto contactError = [this](const char* name) {
      // The error form has the same arguments with the reason added at the end.
      return [this, name](TObject*, Cardinal group, Cardinal id, std::string email, std::string nick, Cardinal r) {
        lines.push_back(std::string(name) + " " + std::to_string(group) + " " + std::to_string(id) + " " + email + " " +
                        nick + " " + std::to_string(r));
      };
    };
    auto group = [this](const char* name) {
      return [this, name](TObject*, Cardinal id, std::string text) {
        lines.push_back(std::string(name) + " " + std::to_string(id) + " " + text);
      };
    };
    auto groupError = [this](const char* name) {
      return [this, name](TObject*, Cardinal id, std::string text, Cardinal r) {
        lines.push_back(std::string(name) + " " + std::to_string(id) + " " + text + " " + std::to_string(r));
      };
    };
    k.OnAddContact = contact("add");
    k.OnAddContactError = contactError("add-error");
    k.OnAddContactGroup = group("add-group");
    k.OnAddContactGroupError = groupError("add-group-error");
    k.OnModifyContact = contact("modify");
    k.OnModifyContactError = contactError("modify-error");
    k.OnModifyContactGroup = group("modify-group");
    k.OnModifyContactGroupError = groupError("modify-group-error");
  }
};

// Groups travel in the contact packets, told apart by the flags field: 2 adds a group; in a
// modification 0 changes a contact, 2 renames a group and 3 removes one. The group's name takes
// the place of the address.
TEST_F(Contacts, ContactAndGroupRequestsHaveTheirExactShape) {
  s.k.AddContact("a@x", "Ann", 2, "please");
  s.k.AddGroup("Work");
  s.k.ModifyContact(21, "a@x", "Annie", 3);
  s.k.RenameGroup(1, "Job");
  s.k.RemoveGroup(4, "Old");
  const auto sent = s.take();
  ASSERT_EQ(sent.size(), 5u);
  const std::pair<uint32_t, Bytes> expected[] = {
      {mrim::MRIM_CS_ADD_CONTACT, payloadOf(protocol::AddContact{0, 2, "a@x", "Ann", 0, "please"})},
      {mrim::MRIM_CS_ADD_CONTACT, payloadOf(protocol::AddContact{2, 0, "Work", "", 0, ""})},
      {mrim::MRIM_CS_MODIFY_CONTACT, payloadOf(protocol::ModifyContact{21, 0, 3, "a@x", "Annie", ""})},
      {mrim::MRIM_CS_MODIFY_CONTACT, payloadOf(protocol::ModifyContact{1, 2, 0, "Job", "", ""})},
      {mrim::MRIM_CS_MODIFY_CONTACT, payloadOf(protocol::ModifyContact{4, 3, 0, "Old", "", ""})},
  };
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].header.MsgType, expected[i].first);
    // The numbers start at 0 and rise by one for each request of either type, which is what lets
    // an answer name its request.
    EXPECT_EQ(sent[i].header.Seq, i);
    EXPECT_EQ(sent[i].payload, expected[i].second);
  }
  // Additions and modifications wait in separate lists, groups together with contacts: two
  // additions and three modifications.
  EXPECT_EQ(s.k.AddContactList().Count(), 2u);
  EXPECT_EQ(s.k.ModifyContactList().Count(), 3u);
}

TEST_F(Contacts, EveryAnswerStatusRaisesItsEventAndUnpairedAnswersRaiseNothing) {
  ListAnswers answers(s.k);
  // Nothing pending: no event from either answer.
  ASSERT_TRUE(s.feed(concat({packetOf(protocol::AddContactAck{0, 20}), packetOf(protocol::ModifyContactAck{0})})));
  EXPECT_TRUE(answers.lines.empty());
  for (uint32_t status = 0; status <= 6; ++status) {
    SCOPED_TRACE(status);
    answers.lines.clear();
    // Only a successful addition carries a new id; for the other statuses the answer holds
    // 0xFFFFFFFF, and the error event passes that value on.
    const uint32_t index = status == 0 ? 25 : 0xFFFFFFFF;
    // The session lives through all seven rounds, so the numbers keep rising: the first round
    // starts at 0, the second at 4.
    const uint32_t first = s.k.Seq();
    s.k.AddContact("a@x", "Ann", 1, "");
    s.k.AddGroup("G");
    s.k.RenameGroup(2, "H");
    s.k.ModifyContact(21, "b@x", "Bob", 0);
    ASSERT_TRUE(s.feed(concat({packetOf(protocol::AddContactAck{status, index}, first),
                               packetOf(protocol::AddContactAck{status, index}, first + 1),
                               packetOf(protocol::ModifyContactAck{status}, first + 2),
                               packetOf(protocol::ModifyContactAck{status}, first + 3)})));
    const std::string st = std::to_string(status), id = std::to_string(index);
    // Additions report the id from the answer, modifications the id from the request (2 and 21),
    // because their answer holds nothing but a status.
    const std::vector<std::string> expected =
        status == 0
            ? std::vector<std::string>{"add 1 25 a@x Ann", "add-group 25 G", "modify-group 2 H", "modify 0 21 b@x Bob"}
            : std::vector<std::string>{"add-error 1 " + id + " a@x Ann " + st, "add-group-error " + id + " G " + st,
                                       "modify-group-error 2 H " + st, "modify-error 0 21 b@x Bob " + st};
    EXPECT_EQ(answers.lines, expected);
  }
  // A refused request leaves its list just like a granted one, so after 28 answers nothing is
  // pending.
  EXPECT_EQ(s.k.AddContactList().Count(), 0u);
  EXPECT_EQ(s.k.ModifyContactList().Count(), 0u);
}

// Mend: an answer is paired with the pending request of its sequence number, and with the oldest
// only when no pending request has that number.
TEST_F(Contacts, AnswersPairBySequenceNumberBeforeOrder) {
  ListAnswers answers(s.k);
  s.k.RemoveContact("a@x", "Ann", 20, 0);  // seq 0: never answered here
  s.k.RemoveContact("b@x", "Bob", 21, 0);  // seq 1
  s.k.AddContact("c@x", "Cy", 0, "");      // seq 2
  s.k.AddContact("d@x", "Di", 0, "");      // seq 3
  // Number 1 finds b@x although a@x is older, and number 3 finds d@x although c@x is older. Number
  // 900 matches nothing and so falls to the oldest addition left, c@x.
  ASSERT_TRUE(
      s.feed(concat({packetOf(protocol::ModifyContactAck{0}, 1), packetOf(protocol::AddContactAck{5, 0xFFFFFFFF}, 3),
                     packetOf(protocol::AddContactAck{0, 22}, 900)})));
  EXPECT_EQ(answers.lines,
            (std::vector<std::string>{"modify 0 21 b@x Bob", "add-error 0 4294967295 d@x Di 5", "add 0 22 c@x Cy"}));
  // The removal of a@x must survive: taking the oldest entry first would have reported a@x for the
  // answer meant for b@x.
  ASSERT_EQ(s.k.ModifyContactList().Count(), 1u);
  EXPECT_EQ(s.k.ModifyContactList().Items().front().EMail, "a@x");
}

// Mend: a contact or group request left unanswered is given up after ListAnswerTimeout with its
// error event, so the application can put the entry back as it was.
TEST_F(Contacts, AnUnansweredRequestEndsWithItsErrorEvent) {
  ListAnswers answers(s.k);
  s.k.ListAnswerTimeout = 50;
  s.k.RemoveContact("a@x", "Ann", 20, 1);
  s.k.AddGroup("G");
  s.k.AddContact("b@x", "Bob", 0, "");
  // Bob's request has number 2, after the removal and the group. The group is older in the same
  // list, so the number alone gives this answer to Bob.
  ASSERT_TRUE(s.feed(packetOf(protocol::AddContactAck{0, 30}, 2)));  // Bob is answered
  // The error events come from the event loop once the wait is over, so the test has to keep it
  // running until both have been raised.
  ASSERT_TRUE(pumpUntil([&] { return answers.lines.size() == 3; }));
  const std::string noAnswer = std::to_string(client::kReasonNoAnswer);
  // The group was never given an id, so its error shows 4294967295, while the removal reports the
  // id and group it was called with. Both carry the reason for a missing answer.
  EXPECT_EQ(answers.lines, (std::vector<std::string>{"add 0 30 b@x Bob", "modify-error 1 20 a@x Ann " + noAnswer,
                                                     "add-group-error 4294967295 G " + noAnswer}));
  EXPECT_EQ(s.k.ModifyContactList().Count(), 0u);
  EXPECT_EQ(s.k.AddContactList().Count(), 0u);
}

// Mend: an authorization request is recorded like a message, so its delivery status is raised.
TEST_F(Contacts, AuthorizationRequestStatusRaisesOnMessageSended) {
  std::vector<std::string> statuses;
  s.k.OnMessageSended = [&](TObject*, Cardinal status, Cardinal id, std::string email) {
    statuses.push_back(std::to_string(status) + " " + std::to_string(id) + " " + email);
  };
  s.k.SendAuthorizeRequest("a@x", "hi");
  // The request was the first packet sent, so the status must bear number 0 to be matched with it.
  // 0x8006 is 32774, passed on unchanged together with the address of the request.
  ASSERT_TRUE(s.feed(packetOf(protocol::MessageStatus{0x8006}, 0)));
  EXPECT_EQ(statuses, (std::vector<std::string>{"32774 0 a@x"}));
}

TEST_F(Contacts, ContactIndexAndServerFlagsDuringOnContactAndAuthorizeAck) {
  std::vector<std::string> seen;
  s.k.OnContact = [&](TObject*, Cardinal, std::string email, std::string, TStatusClient, TInvisStateClient) {
    seen.push_back(email + " " + std::to_string(s.k.ContactIndex()) + " " + std::to_string(s.k.ContactServerFlags()));
  };
  s.k.OnAuthorizeAck = [&](TObject*, std::string email) { seen.push_back("ack " + email); };
  // The contact mask has a seventh field, a string, so each contact carries one extra. The fifth
  // value is the server flags, 1 for a@x and 0 for b@x.
  const List contacts =
      list("us", "uussuus", {{0, "G", {}}}, {{0, 0, "a@x", "A", 1, 1, {""}}, {0, 0, "b@x", "B", 0, 0, {"123"}}});
  ASSERT_TRUE(s.feed(concat({packetOf(contacts), packetOf(protocol::AuthorizeAck{"a@x"})})));
  // Contacts are numbered from 20 in the order they are listed, so the first is 20 and the second
  // 21.
  EXPECT_EQ(seen, (std::vector<std::string>{"a@x 20 1", "b@x 21 0", "ack a@x"}));
  // The index holds only while OnContact runs and is 0 again afterwards, so a handler that needs
  // it later must keep its own copy.
  EXPECT_EQ(s.k.ContactIndex(), 0u);
}

TEST_F(Contacts, AuthorizationRequestTextIsReadInBothForms) {
  std::vector<std::string> texts;
  s.k.OnContactAuthorize = [&](TObject*, Cardinal, std::string, std::string text) { texts.push_back(text); };
  // The packed form: base64 of (UL 2, LPS sender, LPS text), which no packet struct lays out.
  const Bytes packed = payloadOf(Packet(0).ul(2).lps("Ann").lps("let me in"));
  // The length is passed because the payload contains zero bytes; taken as a plain C string it
  // would end after the first byte of the number 2.
  const std::string base64 =
      QByteArray(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(packed.size()))
          .toBase64()
          .toStdString();
  for (const std::string& wire : {std::string("plain words"), base64}) {
    ASSERT_TRUE(s.feed(packetOf(
        protocol::MessageAck{1, mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NORECV, "a@x", wire, "", {}})));
  }
  // Text that is not in the packed form arrives unchanged, and from the packed form only the text
  // is handed on, without the sender "Ann".
  EXPECT_EQ(texts, (std::vector<std::string>{"plain words", "let me in"}));
}

}  // namespace
