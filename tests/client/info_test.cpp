// Mailbox status, new mail, user information and search results.
#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

struct Info : ::testing::Test {
  Session s;
  std::vector<std::string> events;
  void SetUp() override { ASSERT_TRUE(s.open()); }
};

TEST_F(Info, MailboxStatusAndNewMail) {
  s.k.OnMailBoxStatus = [this](TObject*, Cardinal n) { events.push_back("mailbox " + std::to_string(n)); };
  s.k.OnMailBoxStatusNew = [this](TObject*, Cardinal num, std::string from, std::string subject, Cardinal stamp) {
    events.push_back("new " + std::to_string(num) + " " + from + " " + subject + " " + std::to_string(stamp));
  };
  ASSERT_TRUE(s.feed(concat({packetOf(protocol::MailboxStatus{3}),
                             Packet(mrim::MRIM_CS_MAILBOX_STATUS),  // no count at all
                             packetOf(protocol::NewMail{"A", "B", 10, 20})})));
  EXPECT_EQ(events, (std::vector<std::string>{"mailbox 3", "mailbox 0", "new 20 A B 10"}));
}

TEST_F(Info, UserInfoPairs) {
  s.k.OnKeyRead = [this](TObject*, std::string key, std::string value) { events.push_back(key + "=" + value); };
  const std::pair<Bytes, std::vector<std::string>> cases[] = {
      {packetOf(protocol::UserInfo{{{"MESSAGES.TOTAL", "5"}, {"MESSAGES.UNREAD", ""}, {"MRIM.NICKNAME", "Ann"}}}),
       {"MESSAGES.TOTAL=5", "MESSAGES.UNREAD=", "MRIM.NICKNAME=Ann"}},
      {packetOf(protocol::UserInfo{}), {}},
      {packetOf(protocol::UserInfo{{{"k", "v"}, {"trailing", std::nullopt}}}), {"k=v", "trailing="}},
      // Bytes after the last pair, and a key whose length runs past the payload.
      {Packet(mrim::MRIM_CS_USER_INFO).lps("k").lps("v").raw({1, 2, 3}), {"k=v"}},
      {Packet(mrim::MRIM_CS_USER_INFO).raw({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}), {"="}},
  };
  for (const auto& [packet, expected] : cases) {
    events.clear();
    ASSERT_TRUE(s.feed(packet));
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
  // `names` field names, whatever `fieldCount` says, then `records` rows of 15 values.
  static Bytes result(uint32_t status, uint32_t fieldCount, uint32_t names, uint32_t records) {
    protocol::AnketaInfo info;
    info.head = {status, fieldCount, 50, 1234567, {}, names};
    for (uint32_t i = 0; i < names; ++i) info.head.fieldNames.push_back("Field" + std::to_string(i));
    for (uint32_t r = 0; r < records; ++r)
      for (int v = 1; v <= 15; ++v) info.values.push_back("r" + std::to_string(r) + "v" + std::to_string(v));
    return packetOf(info);
  }
  static std::string record(uint32_t r) {
    std::string out = "1 15 50 1234567:";
    for (int v = 1; v <= 15; ++v) out += (v > 1 ? "," : "") + ("r" + std::to_string(r) + "v" + std::to_string(v));
    return out;
  }
};

TEST_F(Anketa, FifteenRecordsInOrderWithTheirFourNumbers) {
  ASSERT_TRUE(s.feed(result(1, 15, 15, 15)));
  ASSERT_EQ(events.size(), 15u);
  for (uint32_t r = 0; r < 15; ++r) EXPECT_EQ(events[r], record(r));
}

TEST_F(Anketa, SixteenRecordsGiveThirtyEventsTheLastFourteenEmpty) {
  ASSERT_TRUE(s.feed(result(1, 15, 15, 16)));
  ASSERT_EQ(events.size(), 30u);
  for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(events[r], record(r));
  for (uint32_t r = 16; r < 30; ++r) EXPECT_EQ(events[r], "1 15 50 1234567:,,,,,,,,,,,,,,");
}

TEST_F(Anketa, StatusOtherThanOneOrNoRecordsRaiseNothing) {
  for (const Bytes& packet : {result(0, 15, 15, 2), result(2, 15, 15, 2), result(1, 15, 15, 0), result(1, 0, 0, 1),
                              result(1, 0x80000001u, 0, 1)}) {
    ASSERT_TRUE(s.feed(packet));
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(Anketa, FieldCountIsTheRepeatCountOfEachPass) {
  // Two repetitions per pass: the second pass's first record runs into the end, and its partner is
  // reported empty.
  ASSERT_TRUE(s.feed(result(1, 2, 2, 3)));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].substr(0, 20), "1 2 50 1234567:r2v1,");
  EXPECT_EQ(events[3], "1 2 50 1234567:,,,,,,,,,,,,,,");
}

TEST_F(Anketa, HostileCountsEndWithinThePayload) {
  // 2^31 field names claimed, a few present: all bytes go to names, nothing is reported.
  ASSERT_TRUE(s.feed(result(1, 0x80000000u, 3, 2)));
  EXPECT_TRUE(events.empty());
  // A pass cut short with a huge remaining count: the records read are reported, no flood of empties.
  Packet p(mrim::MRIM_CS_ANKETA_INFO);
  p.ul(1).ul(100000).ul(0).ul(0).raw(Bytes(100000 * 4, 0));  // 100000 empty names
  for (int v = 1; v <= 15; ++v) p.lps("v");
  p.raw({7, 7});  // 2 trailing bytes, which no struct writes
  ASSERT_TRUE(s.feed(p));
  EXPECT_EQ(events.size(), 1u);
  // Within the plausible bound the empties of a cut pass are reported.
  events.clear();
  ASSERT_TRUE(s.feed(result(1, 20, 20, 1)));
  EXPECT_EQ(events.size(), 20u);
}

}  // namespace
