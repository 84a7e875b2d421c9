/*
 * Exercises a window procedure that receives timer messages under the caller's own identifiers.
 * The Recorder's callback notes what arrives, and the tests pump the event loop to let timers
 * fire, then compare the recorded identifiers and intervals.
 */
#include "platform/timer_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/pump.h"

using platform::TimerWindow;
using platform::WM_TIMER;
using testsupport::pumpFor;
using testsupport::pumpUntil;

namespace {

// The window is declared after both vectors and is therefore destroyed before them, so its
// callback cannot reach a dead vector. The callback captures this, so a Recorder must stay where
// it was made.
struct Recorder {
  std::vector<uintptr_t> fired;
  std::vector<unsigned> other;
  TimerWindow window{[this](unsigned msg, uintptr_t wParam, intptr_t) -> intptr_t {
    if (msg == WM_TIMER) {
      fired.push_back(wParam);
      return 0;
    }
    other.push_back(msg);
    return platform::DefWindowProc(&window, msg, wParam, 0);
  }};
  size_t count(uintptr_t id) const { return static_cast<size_t>(std::count(fired.begin(), fired.end(), id)); }
};

TEST(TimerWindow, RepeatsUnderTheCallersIdentifier) {
  Recorder r;
  r.window.SetTimer(258, 1);
  EXPECT_TRUE(r.window.HasTimer(258));
  EXPECT_EQ(r.window.TimerInterval(258), 1);
  ASSERT_TRUE(pumpUntil([&] { return r.count(258) >= 3; }));
  for (uintptr_t id : r.fired) EXPECT_EQ(id, 258u);
}

TEST(TimerWindow, SettingAgainReplacesAndKillStopsEveryFiring) {
  Recorder r;
  r.window.SetTimer(2, 1);
  r.window.SetTimer(2, 1);  // must not leave the first arming running
  r.window.SetTimer(2, 3);
  EXPECT_EQ(r.window.TimerInterval(2), 3);
  ASSERT_TRUE(pumpUntil([&] { return r.count(2) >= 1; }));
  r.window.KillTimer(2);
  EXPECT_FALSE(r.window.HasTimer(2));
  EXPECT_EQ(r.window.TimerInterval(2), -1);
  // Counted after the kill. Pumping for 50 ms covers many periods of 1 or 3 ms, so an earlier
  // arming left running would show up as an extra firing.
  const size_t before = r.fired.size();
  pumpFor(50);
  EXPECT_EQ(r.fired.size(), before);
}

TEST(TimerWindow, TimersAreIndependentAndUnknownKillsDoNothing) {
  Recorder r;
  r.window.KillTimer(99);
  r.window.SetTimer(1, 1);
  r.window.SetTimer(514, 1);
  ASSERT_TRUE(pumpUntil([&] { return r.count(1) >= 1 && r.count(514) >= 1; }));
  r.window.KillTimer(1);
  const size_t ones = r.count(1);
  // Timer 514 goes on firing while timer 1 must keep the count it had when killed.
  ASSERT_TRUE(pumpUntil([&] { return r.count(514) >= 3; }));
  EXPECT_EQ(r.count(1), ones);
  r.window.KillTimer(514);
}

// No pumping here: Perform has run the procedure by the time it returns. Other messages take the
// branch to DefWindowProc, which answers 0 for this one.
TEST(TimerWindow, PerformCallsTheWindowProcedure) {
  Recorder r;
  EXPECT_EQ(r.window.Perform(WM_TIMER, 7, 0), 0);
  EXPECT_EQ(r.window.Perform(0x0010, 0, 0), 0);
  EXPECT_EQ(r.fired, std::vector<uintptr_t>{7});
  EXPECT_EQ(r.other, std::vector<unsigned>{0x0010});
}

}  // namespace
