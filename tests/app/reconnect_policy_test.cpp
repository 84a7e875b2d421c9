// The reconnect policy: its waits, what stops it, and what starts a session, with short waits and
// the event loop pumped until the policy acts.
#include "startup/reconnect_policy.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/pump.h"

using startup::ReconnectPolicy;
using testsupport::pumpUntil;
using Ms = std::chrono::milliseconds;

TEST(ReconnectPolicy, WaitsDoubleFromTheFirstToTheLongestWithJitter) {
  // Mend: the first wait is moved by its jitter too, so that clients cut off together do not all
  // come back in the same instant.
  const ReconnectPolicy::Schedule s;  // 1 s to 5 min, ±20 %
  struct Row {
    int ends;
    double u;
    long long ms;
  };
  const Row rows[] = {
      {0, 0.5, 1000},        {1, 0.5, 2000},      {2, 0.5, 4000},      {8, 0.5, 256000},
      {9, 0.5, 300000},      {30, 0.5, 300000},   {1000, 0.5, 300000},  // capped, no overflow
      {3, 0.0, 6400},        {3, 0.999999, 9600},                       // ±20 %
      {0, 0.0, 800},         {0, 0.999999, 1200},                       // the first wait has its jitter too
      {9, 0.999999, 300000}, {9, 0.0, 240000},                          // never above the longest
  };
  for (const Row& r : rows) EXPECT_EQ(ReconnectPolicy::waitFor(r.ends, r.u, s).count(), r.ms) << r.ends << " " << r.u;
}

namespace {

struct PolicyUnderTest {
  std::vector<TStatusClient> starts;
  std::vector<long long> waits;
  qint64 now = 0;  // the scripted clock that tells how long a session lived
  ReconnectPolicy policy{[this](TStatusClient s) { starts.push_back(s); },
                         {Ms(1), Ms(8), 0.2, Ms(60000)},
                         [] { return 0.5; },
                         [this] { return now; }};
  PolicyUnderTest() {
    policy.onWait = [this](Ms wait) { waits.push_back(wait.count()); };
  }
  // Ends the session and waits until the policy starts the next one.
  bool endAndRestart() {
    const size_t before = starts.size();
    policy.sessionEnded();
    return policy.waiting() && pumpUntil([&] { return starts.size() > before; }) && !policy.waiting();
  }
};

}  // namespace

TEST(ReconnectPolicy, UnaskedEndsStartSessionsWithTheChosenStatusUntilASignIn) {
  PolicyUnderTest t;
  t.policy.chooseStatus(Away);
  ASSERT_TRUE(t.endAndRestart());
  ASSERT_TRUE(t.endAndRestart());
  t.policy.sessionStarting();  // a session on its way is no sign-in: the waits go on doubling
  ASSERT_TRUE(t.endAndRestart());
  ASSERT_TRUE(t.endAndRestart());
  ASSERT_TRUE(t.endAndRestart());
  // Mend: a session that signs in and breaks at once does not reset the waits; one that lasted
  // the stable time does.
  t.policy.signedIn();
  t.now += 59999;
  ASSERT_TRUE(t.endAndRestart());
  t.policy.signedIn();
  t.now += 60000;
  ASSERT_TRUE(t.endAndRestart());
  EXPECT_EQ(t.waits, (std::vector<long long>{1, 2, 4, 8, 8, 8, 1}));
  EXPECT_EQ(t.starts, std::vector<TStatusClient>(7, Away));

  // A second end while a wait runs changes nothing: one start follows.
  t.policy.sessionEnded();
  t.policy.sessionEnded();
  ASSERT_TRUE(pumpUntil([&] { return t.starts.size() == 8; }));
  EXPECT_EQ(t.waits.size(), 8u);
}

TEST(ReconnectPolicy, NoReconnectAfterOffLineARejectionOrALogout) {
  const struct {
    const char* name;
    std::function<void(ReconnectPolicy&)> stop;
  } rows[] = {
      {"user chose offline", [](ReconnectPolicy& p) { p.chooseStatus(OffLine); }},
      {"user ended the session", [](ReconnectPolicy& p) { p.userEndedSession(); }},
      {"login rejected", [](ReconnectPolicy& p) { p.loginRejected(); }},
      {"signed in elsewhere", [](ReconnectPolicy& p) { p.loggedOut(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PolicyUnderTest t;
    row.stop(t.policy);
    t.policy.sessionEnded();
    EXPECT_FALSE(t.policy.waiting());
    EXPECT_FALSE(t.policy.allowed());

    // Stopping also cancels a wait that runs.
    PolicyUnderTest waiting;
    waiting.policy.sessionEnded();
    ASSERT_TRUE(waiting.policy.waiting());
    row.stop(waiting.policy);
    EXPECT_FALSE(waiting.policy.waiting());

    // Picking a status allows it again.
    t.policy.chooseStatus(Invisible);
    EXPECT_TRUE(t.endAndRestart());
    EXPECT_EQ(t.starts, std::vector<TStatusClient>{Invisible});
    testsupport::pumpFor(30);  // well past its 1 ms wait
    EXPECT_TRUE(waiting.starts.empty());
  }

  // The user's own session start takes over from a wait.
  PolicyUnderTest t;
  t.policy.sessionEnded();
  t.policy.userStartedSession();
  EXPECT_FALSE(t.policy.waiting());
  EXPECT_TRUE(t.policy.allowed());
}

TEST(ReconnectPolicy, TheWaitIsShownInSecondsLeft) {
  std::vector<int> shown;
  ReconnectPolicy policy([](TStatusClient) {}, {Ms(10000), Ms(300000), 0.2}, [] { return 0.5; });
  policy.onCountdown = [&](int seconds) { shown.push_back(seconds); };
  EXPECT_EQ(policy.secondsLeft(), 0);
  policy.sessionEnded();
  EXPECT_EQ(policy.currentWait(), Ms(10000));
  EXPECT_EQ(policy.secondsLeft(), 10);
  EXPECT_EQ(shown, std::vector<int>{10});
  policy.signedIn();
  EXPECT_EQ(policy.secondsLeft(), 0);
}
