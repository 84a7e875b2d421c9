// Contacts: status and flag mappings, the contact list with its masks, presence, authorization
// and the pairing of removals with their acknowledgements.
#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

TEST(Mapping, WireStatusToStatusClient) {
  const std::pair<uint32_t, TStatusClient> cases[] = {
      {0x80000001, Invisible}, {3, Away},   {4, OffLine},        {0x80000000, Invisible},
      {0, OffLine},            {1, OnLine}, {2, Away},           {0x80000003, Invisible},
      {0xFFFFFFFF, Invisible}, {0x101, OnLine},
  };
  for (const auto& [wire, status] : cases) EXPECT_EQ(TKestrix::ToStatusClient(wire), status) << wire;
  EXPECT_EQ(WireStatus(OffLine), 0u);
  EXPECT_EQ(WireStatus(Invisible), 0x80000003u);
}

TEST(Mapping, ContactFlagsToInvisState) {
  const std::pair<uint32_t, TInvisStateClient> cases[] = {
      {0x18, clIgnore}, {0xC, clVisible}, {0x6, clInvisible}, {0x3, clNormal},
      {0x10, clIgnore}, {0x0, clNormal},  {0xFFFFFFEF, clVisible},
  };
  for (const auto& [flags, state] : cases) EXPECT_EQ(TKestrix::ToInvisState(flags), state) << flags;
}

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
      events.push_back("contact " + std::to_string(group) + " " + email + " " + nick + " " + std::to_string(status) +
                       " " + std::to_string(invis));
    };
    ASSERT_TRUE(s.Open());
  }
};

struct ListCase {
  const char* name;
  Bytes payload;
  std::vector<std::string> events;
};

// Group entry: flags, name, then the extras; contact entry: flags, group, e-mail, nick, a UL, status.
Packet& Group(Packet& p, const std::string& name) { return p.UL(0).LPS(name); }
Packet& Contact(Packet& p, uint32_t flags, uint32_t group, const std::string& email, const std::string& nick,
                uint32_t status) {
  return p.UL(flags).UL(group).LPS(email).LPS(nick).UL(99).UL(status);
}

std::vector<ListCase> ListCases() {
  std::vector<ListCase> cases;
  {
    Packet p(0);
    p.UL(1).UL(1).LPS("us").LPS("uussuu");
    Group(p, "G");
    cases.push_back({"status-not-zero", PayloadOf(p), {}});
  }
  cases.push_back({"empty-payload", {}, {"start", "end"}});
  {
    Packet p(0);
    p.UL(0).UL(2).LPS("us").LPS("uussuu");
    Group(p, "Friends");
    Group(p, "Work");
    Contact(p, 0x18, 1, "a@x", "Ann", 1);
    Contact(p, 0x0, 0, "b@x", "Bob", 0x80000001);
    cases.push_back({"fixed-fields-only",
                     PayloadOf(p),
                     {"start", "group 0 Friends", "group 1 Work", "contact 1 a@x Ann 1 3", "contact 0 b@x Bob 3 0",
                      "end"}});
  }
  {
    Packet p(0);
    p.UL(0).UL(2).LPS("usus").LPS("uussuuss");
    Group(p, "G0").UL(7).LPS("extra");
    Group(p, "G1").UL(8).LPS("");
    Contact(p, 0x8, 5, "a@x", "Ann", 2).LPS("x1").LPS("x2");
    Contact(p, 0x4, 6, "b@x", "", 0).LPS("").LPS("y");
    cases.push_back({"mask-extras", PayloadOf(p),
                     {"start", "group 0 G0", "group 1 G1", "contact 5 a@x Ann 2 2", "contact 6 b@x  0 1", "end"}});
  }
  {
    Packet p(0);
    p.UL(0).UL(1).LPS("uSxs").LPS("uussuuSxU");
    Group(p, "G").LPS("only this");
    Contact(p, 0, 3, "a@x", "Ann", 1);
    cases.push_back({"other-mask-characters", PayloadOf(p), {"start", "group 0 G", "contact 3 a@x Ann 1 0", "end"}});
  }
  {
    Packet p(0);
    p.UL(0).UL(2).LPS("").LPS("");
    Group(p, "A");
    Group(p, "B");
    Contact(p, 0, 1, "a@x", "Ann", 1);
    cases.push_back({"empty-masks", PayloadOf(p), {"start", "group 0 A", "group 1 B", "contact 1 a@x Ann 1 0", "end"}});
  }
  {
    Packet p(0);
    p.UL(0).UL(0).LPS("us").LPS("uussuu");
    Contact(p, 0, 1, "a@x", "Ann", 1).Raw({1, 2, 3});
    cases.push_back({"trailing-bytes-end-the-loop", PayloadOf(p), {"start", "contact 1 a@x Ann 1 0", "end"}});
  }
  {
    Packet p(0);
    p.UL(0).UL(0).LPS("us").LPS("uussuu").UL(0x4).UL(2).LPS("cut@x");
    cases.push_back({"cut-short-entry-is-reported", PayloadOf(p), {"start", "contact 2 cut@x  0 1", "end"}});
  }
  {
    Packet p(0);
    p.UL(0).UL(0xFFFFFFFF).LPS("us").LPS("uussuu");
    Group(p, "G");
    p.Raw(Bytes(60, 0));  // 15 more zero ULs: read as groups with empty names, then the end
    std::vector<std::string> expected{"start", "group 0 G"};
    for (int i = 1; i <= 8; ++i) expected.push_back("group " + std::to_string(i) + " ");
    expected.push_back("end");
    cases.push_back({"group-count-beyond-the-payload", PayloadOf(p), expected});
  }
  return cases;
}

TEST_F(Contacts, ContactListTable) {
  for (const ListCase& c : ListCases()) {
    SCOPED_TRACE(c.name);
    events.clear();
    Packet p(mrim::MRIM_CS_CONTACT_LIST2);
    p.Raw(c.payload);
    ASSERT_TRUE(s.Feed(p));
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(Contacts, HostileMaskAndCountsEndWithinWhatThePayloadHolds) {
  // A mask of a million characters that announce nothing, applied to every one of many entries, and
  // a mask announcing a million fields: each entry may only cost what it consumes.
  for (const char fill : {'x', 'u'}) {
    events.clear();
    Packet p(mrim::MRIM_CS_CONTACT_LIST2);
    p.UL(0).UL(0xFFFFFFFF).LPS(std::string(1 << 20, fill)).LPS("uussuu" + std::string(1 << 20, fill));
    p.Raw(Bytes(1 << 20, 0));
    ASSERT_TRUE(s.Feed(p));
    EXPECT_EQ(events.front(), "start");
    EXPECT_EQ(events.back(), "end");
    EXPECT_LE(events.size(), (1u << 20) / 4 + 2);
  }
}

TEST_F(Contacts, PresenceChange) {
  std::vector<std::string> changes;
  s.k.OnStatusChange = [&](TObject*, std::string email, TStatusClient status) {
    changes.push_back(email + " " + std::to_string(status));
  };
  ASSERT_TRUE(s.Feed(Concat({Packet(mrim::MRIM_CS_USER_STATUS).UL(2).LPS("a@x"),
                             Packet(mrim::MRIM_CS_USER_STATUS).UL(0x80000001).LPS("b@x"),
                             Packet(mrim::MRIM_CS_USER_STATUS)})));
  EXPECT_EQ(changes, (std::vector<std::string>{"a@x 2", "b@x 3", " 0"}));
}

TEST_F(Contacts, AuthorizeAndRemoveSendTheirPayloads) {
  s.k.Authorize("a@x");
  s.k.RemoveContact("a@x", "", 0, 0);
  s.k.RemoveContact("b@x", "Bob", 7, 3);
  auto sent = s.Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header.MsgType, mrim::MRIM_CS_AUTHORIZE);
  EXPECT_EQ(sent[0].payload, PayloadOf(Packet(0).LPS("a@x")));
  EXPECT_EQ(sent[1].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  EXPECT_EQ(sent[1].header.Seq, 1u);
  EXPECT_EQ(sent[1].payload, PayloadOf(Packet(0).UL(0).UL(1).UL(0).LPS("a@x").LPS("").LPS("")));
  EXPECT_EQ(sent[2].payload, PayloadOf(Packet(0).UL(7).UL(1).UL(3).LPS("b@x").LPS("Bob").LPS("")));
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
  ASSERT_TRUE(s.Feed(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0)));  // nothing pending: ignored
  s.k.RemoveContact("a@x", "", 0, 0);
  s.k.RemoveContact("b@x", "Bob", 9, 4);
  s.k.RemoveContact("c@x", "", 0, 0);
  ASSERT_TRUE(s.Feed(Concat({Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK, 77).UL(0),
                             Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(5),
                             Packet(mrim::MRIM_CS_ADD_CONTACT_ACK).UL(0)})));
  EXPECT_EQ(acks, (std::vector<std::string>{"ok 0 0 a@x ", "error 4 0 b@x Bob 5"}));
  s.k.OnModifyContact = nullptr;
  ASSERT_TRUE(s.Feed(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0)));  // unassigned: still taken
  EXPECT_EQ(s.k.ModifyContactList().Count(), 0u);
  EXPECT_EQ(acks.size(), 2u);
}

}  // namespace
