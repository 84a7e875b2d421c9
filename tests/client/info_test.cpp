// Mailbox status, new mail, user information and search results.
#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/mrim.h"
#include "tests/support/direct_session.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

struct Info : ::testing::Test {
  Session s;
  std::vector<std::string> events;
  void SetUp() override { ASSERT_TRUE(s.Open()); }
};

TEST_F(Info, MailboxStatusAndNewMail) {
  s.k.OnMailBoxStatus = [this](TObject*, Cardinal n) { events.push_back("mailbox " + std::to_string(n)); };
  s.k.OnMailBoxStatusNew = [this](TObject*, Cardinal num, std::string from, std::string subject, Cardinal stamp) {
    events.push_back("new " + std::to_string(num) + " " + from + " " + subject + " " + std::to_string(stamp));
  };
  ASSERT_TRUE(s.Feed(Concat({Packet(mrim::MRIM_CS_MAILBOX_STATUS).UL(3), Packet(mrim::MRIM_CS_MAILBOX_STATUS),
                             Packet(mrim::MRIM_CS_NEW_MAIL).LPS("A").LPS("B").UL(10).UL(20)})));
  EXPECT_EQ(events, (std::vector<std::string>{"mailbox 3", "mailbox 0", "new 20 A B 10"}));
}

TEST_F(Info, UserInfoPairs) {
  s.k.OnKeyRead = [this](TObject*, std::string key, std::string value) { events.push_back(key + "=" + value); };
  const std::pair<Bytes, std::vector<std::string>> cases[] = {
      {Packet(mrim::MRIM_CS_USER_INFO)
           .LPS("MESSAGES.TOTAL")
           .LPS("5")
           .LPS("MESSAGES.UNREAD")
           .LPS("")
           .LPS("MRIM.NICKNAME")
           .LPS("Ann"),
       {"MESSAGES.TOTAL=5", "MESSAGES.UNREAD=", "MRIM.NICKNAME=Ann"}},
      {Packet(mrim::MRIM_CS_USER_INFO), {}},
      {Packet(mrim::MRIM_CS_USER_INFO).LPS("k").LPS("v").LPS("trailing"), {"k=v", "trailing="}},
      {Packet(mrim::MRIM_CS_USER_INFO).LPS("k").LPS("v").Raw({1, 2, 3}), {"k=v"}},
      {Packet(mrim::MRIM_CS_USER_INFO).Raw({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}), {"="}},
  };
  for (const auto& [packet, expected] : cases) {
    events.clear();
    ASSERT_TRUE(s.Feed(packet));
    EXPECT_EQ(events, expected);
  }
}

struct Anketa : Info {
  void SetUp() override {
    Info::SetUp();
    s.k.OnUserFound = [this](TObject*, Cardinal status, Cardinal fields, Cardinal maxRows, Cardinal time,
                             const TUserRecord& r) {
      events.push_back(std::to_string(status) + " " + std::to_string(fields) + " " + std::to_string(maxRows) + " " +
                       std::to_string(time) + ":" + r.User + "," + r.Domain + "," + r.Nickname + "," + r.FistName +
                       "," + r.LastName + "," + r.Sex + "," + r.Birth_Day + "," + r.IDCity + "," + r.Location + "," +
                       r.Zodiac + "," + r.BirthMonth + "," + r.BirthDay + "," + r.IDCountry + "," + r.Phone + "," +
                       r.mrim_Status);
    };
  }
  static Packet Result(uint32_t status, uint32_t fieldCount, uint32_t names, uint32_t records) {
    Packet p(mrim::MRIM_CS_ANKETA_INFO);
    p.UL(status).UL(fieldCount).UL(50).UL(1234567);
    for (uint32_t i = 0; i < names; ++i) p.LPS("Field" + std::to_string(i));
    for (uint32_t r = 0; r < records; ++r)
      for (int v = 1; v <= 15; ++v) p.LPS("r" + std::to_string(r) + "v" + std::to_string(v));
    return p;
  }
  static std::string Record(uint32_t r) {
    std::string out = "1 15 50 1234567:";
    for (int v = 1; v <= 15; ++v) out += (v > 1 ? "," : "") + ("r" + std::to_string(r) + "v" + std::to_string(v));
    return out;
  }
};

TEST_F(Anketa, FifteenRecordsInOrderWithTheirFourNumbers) {
  ASSERT_TRUE(s.Feed(Result(1, 15, 15, 15)));
  ASSERT_EQ(events.size(), 15u);
  for (uint32_t r = 0; r < 15; ++r) EXPECT_EQ(events[r], Record(r));
}

TEST_F(Anketa, SixteenRecordsGiveThirtyEventsTheLastFourteenEmpty) {
  ASSERT_TRUE(s.Feed(Result(1, 15, 15, 16)));
  ASSERT_EQ(events.size(), 30u);
  for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(events[r], Record(r));
  for (uint32_t r = 16; r < 30; ++r) EXPECT_EQ(events[r], "1 15 50 1234567:,,,,,,,,,,,,,,");
}

TEST_F(Anketa, StatusOtherThanOneOrNoRecordsRaiseNothing) {
  for (const Bytes& packet : {Bytes(Result(0, 15, 15, 2)), Bytes(Result(2, 15, 15, 2)), Bytes(Result(1, 15, 15, 0)),
                              Bytes(Result(1, 0, 0, 1)), Bytes(Result(1, 0x80000001u, 0, 1))}) {
    ASSERT_TRUE(s.Feed(packet));
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(Anketa, FieldCountIsTheRepeatCountOfEachPass) {
  // Two repetitions per pass: the second pass's first record runs into the end, and its partner is
  // reported empty.
  ASSERT_TRUE(s.Feed(Result(1, 2, 2, 3)));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].substr(0, 20), "1 2 50 1234567:r2v1,");
  EXPECT_EQ(events[3], "1 2 50 1234567:,,,,,,,,,,,,,,");
}

TEST_F(Anketa, HostileCountsEndWithinThePayload) {
  // 2^31 field names claimed, a few present: all bytes go to names, nothing is reported.
  ASSERT_TRUE(s.Feed(Result(1, 0x80000000u, 3, 2)));
  EXPECT_TRUE(events.empty());
  // A pass cut short with a huge remaining count: the records read are reported, no flood of empties.
  Packet p(mrim::MRIM_CS_ANKETA_INFO);
  p.UL(1).UL(100000).UL(0).UL(0).Raw(Bytes(100000 * 4, 0));  // 100000 empty names
  for (int v = 1; v <= 15; ++v) p.LPS("v");
  p.Raw({7, 7});  // 2 trailing bytes
  ASSERT_TRUE(s.Feed(p));
  EXPECT_EQ(events.size(), 1u);
  // Within the plausible bound the empties of a cut pass are reported.
  events.clear();
  ASSERT_TRUE(s.Feed(Result(1, 20, 20, 1)));
  EXPECT_EQ(events.size(), 20u);
}

TEST(PeopleSearch, TheFieldMapGoesOutAsKeyValuePairsInKeyOrder) {
  DirectSession s;
  s.kestrix().SearchUsers({{mrim::MRIM_CS_WP_REQUEST_PARAM_ONLINE, ""},
                           {mrim::MRIM_CS_WP_REQUEST_PARAM_NICKNAME, "\xC1\xEE\xE1"},
                           {mrim::MRIM_CS_WP_REQUEST_PARAM_DOMAIN, "kestrix.test"}});
  const auto request = s.expect<protocol::WpRequest>();
  ASSERT_TRUE(request);
  ASSERT_EQ(request->fields.size(), 3u);
  EXPECT_EQ(request->fields[0].key, mrim::MRIM_CS_WP_REQUEST_PARAM_DOMAIN);
  EXPECT_EQ(request->fields[0].value, "kestrix.test");
  EXPECT_EQ(request->fields[1].key, mrim::MRIM_CS_WP_REQUEST_PARAM_NICKNAME);
  EXPECT_EQ(request->fields[1].value, "\xC1\xEE\xE1");
  EXPECT_EQ(request->fields[2].key, mrim::MRIM_CS_WP_REQUEST_PARAM_ONLINE);
  EXPECT_EQ(request->fields[2].value, "");
}

TEST(PeopleSearch, TheWholeResultIsRaisedForEveryStatusBeforeItsRecords) {
  const struct {
    const char* name;
    protocol::AnketaInfo answer;
    uint32_t status;
    size_t rows;
    size_t userFound;
  } cases[] = {
      {"two rows", {{1, 2, 50, 0, {"Username", "Domain"}, 2}, {"bob", "k.test", "carol", "k.test"}}, 1, 2, 2},
      {"cut last row", {{1, 2, 50, 0, {"Username", "Domain"}, 2}, {"bob", "k.test", "carol"}}, 1, 1, 2},
      {"none", {{0, 0, 0, 0, {}, 0}, {}}, 0, 0, 0},
      {"too many searches", {{3, 0, 0, 0, {}, 0}, {}}, 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectSession s;
    std::vector<std::string> order;
    Cardinal status = 99;
    std::vector<std::vector<std::string>> rows;
    s.kestrix().OnSearchResult = [&](TObject*, Cardinal st, const std::vector<std::string>& names,
                                     const std::vector<std::vector<std::string>>& r) {
      status = st;
      rows = r;
      order.push_back("result");
      EXPECT_EQ(names, c.answer.head.fieldNames);
    };
    s.kestrix().OnUserFound = [&](TObject*, Cardinal, Cardinal, Cardinal, Cardinal, const TUserRecord&) {
      order.push_back("record");
    };
    ASSERT_TRUE(s.inject(protocol::Build(c.answer, 5).Bytes()));
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(rows.size(), c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(rows[0], (std::vector<std::string>{"bob", "k.test"}));
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "result");
    EXPECT_EQ(order.size() - 1, c.userFound);
  }
}

}  // namespace
