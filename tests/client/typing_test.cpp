// Typing notices: slots, their timers (fired here through the window procedure) and the slot bound.
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/codes.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

using client::TypingTimer;

// Builds an incoming message whose flag 0x400 makes it a typing notice. Its text is a single
// space, which is why the begin events below end in ' '.
Bytes notice(uint32_t id, const std::string& from, uint32_t flags = 0x400) {
  return packetOf(protocol::MessageAck{id, flags, from, " ", " ", {}});
}

// Logs the begin and end events as text in one list, so a test can compare their order as well as
// their content.
struct Typing : ::testing::Test {
  Session s;
  std::vector<std::string> events;
  // Far beyond any test's run: only the firings the test makes happen.
  static constexpr int32_t kLong = 600000;
  void SetUp() override {
    s.k.PrintInterval = kLong;
    s.k.OnContactBeginPrint = [this](TObject*, Cardinal id, std::string from, std::string text) {
      events.push_back("begin " + std::to_string(id) + " " + from + " '" + text + "'");
    };
    s.k.OnContactEndPrint = [this](TObject*, Cardinal id, std::string from, std::string text) {
      events.push_back("end " + std::to_string(id) + " " + from + " '" + text + "'");
    };
    ASSERT_TRUE(s.open());
  }
  platform::TimerWindow& w() { return s.k.Window(); }
  // Stands in for the clock: it hands WM_TIMER straight to the window procedure, so a slot expires
  // at a chosen point and without waiting.
  void fire(uintptr_t id) { EXPECT_EQ(w().Perform(platform::WM_TIMER, id, 0), 0); }
};

TEST_F(Typing, SlotsTimersAndReuse) {
  ASSERT_TRUE(s.feed(notice(10, "a@x")));
  EXPECT_EQ(w().TimerInterval(TypingTimer(0)), kLong);
  s.k.PrintInterval = kLong + 1;  // read again at every arming
  // A repeated notice from the same contact only restarts the timer of its slot. No second begin
  // follows, and the slot keeps id 10, which the end event reports later.
  ASSERT_TRUE(s.feed(notice(11, "a@x")));
  EXPECT_EQ(w().TimerInterval(TypingTimer(0)), kLong + 1);
  EXPECT_EQ(s.k.PrintList().Items()[0].MsgID, 10u);
  ASSERT_TRUE(s.feed(notice(12, "b@x")));
  EXPECT_EQ(w().TimerInterval(TypingTimer(1)), kLong + 1);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 10 a@x ' '", "begin 12 b@x ' '"}));

  events.clear();
  fire(TypingTimer(0));
  EXPECT_EQ(events, std::vector<std::string>{"end 10 a@x ''"});
  EXPECT_FALSE(w().HasTimer(TypingTimer(0)));
  EXPECT_TRUE(w().HasTimer(TypingTimer(1)));
  // Release marks the slot free but leaves it in the list, so slot 1 keeps its index and with it
  // its timer.
  EXPECT_TRUE(s.k.PrintList().Items()[0].IsFree);
  EXPECT_FALSE(s.k.PrintList().Items()[1].IsFree);

  ASSERT_TRUE(s.feed(notice(13, "c@x")));  // the lowest released slot, not a new one
  EXPECT_EQ(s.k.PrintList().Count(), 2u);
  EXPECT_TRUE(w().HasTimer(TypingTimer(0)));
  fire(TypingTimer(1));
  fire(TypingTimer(0));
  EXPECT_EQ(events, (std::vector<std::string>{"end 10 a@x ''", "begin 13 c@x ' '", "end 12 b@x ''", "end 13 c@x ''"}));
  EXPECT_FALSE(w().HasTimer(TypingTimer(0)));
  EXPECT_FALSE(w().HasTimer(TypingTimer(1)));
}

TEST_F(Typing, AddressesMatchExactlyAndAnEmptySenderMatchesAReleasedSlot) {
  ASSERT_TRUE(s.feed(notice(1, "a@x")));
  ASSERT_TRUE(s.feed(notice(2, "A@x")));
  EXPECT_EQ(s.k.PrintList().Count(), 2u);
  fire(TypingTimer(0));
  events.clear();
  ASSERT_TRUE(s.feed(notice(3, "")));  // finds released slot 0 by its empty address
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(w().HasTimer(TypingTimer(0)));
  fire(TypingTimer(0));
  // The slot was matched, not taken anew, so id 3 was not stored and the end event shows the
  // released slot's 0 and empty address.
  EXPECT_EQ(events, std::vector<std::string>{"end 0  ''"});
}

TEST_F(Typing, ExpiryWithAnEmptyTableDoesNothingAndARealTimerFires) {
  fire(TypingTimer(0));
  fire(TypingTimer(0x55));
  EXPECT_TRUE(events.empty());
  s.k.PrintInterval = 1;
  ASSERT_TRUE(s.feed(notice(9, "a@x")));
  // Two events are the begin and then the end that the real 1 ms timer raises.
  ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events.back(), "end 9 a@x ''");
  EXPECT_FALSE(w().HasTimer(TypingTimer(0)));
}

// The slots are not cleared with the session, so a begin event already raised still gets its end.
TEST_F(Typing, TimersOutliveADisconnect) {
  ASSERT_TRUE(s.feed(notice(4, "a@x")));
  ASSERT_TRUE(s.close());
  EXPECT_TRUE(w().HasTimer(TypingTimer(0)));
  fire(TypingTimer(0));
  EXPECT_EQ(events.back(), "end 4 a@x ''");
}

TEST_F(Typing, NoticeFromA257thContactIsDroppedWhileAllSlotsAreInUse) {
  Bytes notices;
  // Contact i gets slot i and message id i, which lets the checks below address a slot by number.
  for (uint32_t i = 0; i < 256; ++i) {
    const Bytes n = notice(i, "c" + std::to_string(i) + "@x");
    notices.insert(notices.end(), n.begin(), n.end());
  }
  ASSERT_TRUE(s.feed(notices));
  EXPECT_EQ(events.size(), 256u);
  EXPECT_TRUE(w().HasTimer(TypingTimer(255)));
  events.clear();
  // extra@x finds no free slot and is dropped. c7@x already owns slot 7, so its notice is a
  // repeat: no event, and the id stays 7 instead of becoming 1001.
  ASSERT_TRUE(s.feed(concat({notice(1000, "extra@x"), notice(1001, "c7@x")})));
  EXPECT_TRUE(events.empty());  // neither taken for another contact's slot nor shown
  EXPECT_EQ(s.k.PrintList().Count(), 256u);
  EXPECT_EQ(s.k.PrintList().IndexOf("extra@x"), -1);
  EXPECT_FALSE(w().HasTimer(TypingTimer(256)));
  EXPECT_EQ(s.k.PrintList().Items()[7].MsgID, 7u);

  fire(TypingTimer(3));
  ASSERT_TRUE(s.feed(notice(1002, "extra@x")));  // a released slot is taken again
  EXPECT_EQ(events.back(), "begin 1002 extra@x ' '");
  EXPECT_EQ(s.k.PrintList().IndexOf("extra@x"), 3);
}

TEST_F(Typing, SendTypingBuildsANoticeAndLeavesNoEntry) {
  s.k.SendTyping("a@b.c");
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.MsgType, mrim::MRIM_CS_MESSAGE);
  EXPECT_EQ(sent[0].header.Seq, 0u);
  EXPECT_EQ(sent[0].payload, payloadOf(protocol::Message{0x400, "a@b.c", " ", " "}));
  EXPECT_EQ(s.k.Seq(), 1u);
  // The notice uses up a sequence number but leaves no id waiting for a delivery status.
  EXPECT_EQ(s.k.IDList().Count(), 0u);
}

}  // namespace
