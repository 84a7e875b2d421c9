// A messaging server that misbehaves: it closes inside a header or a payload, stalls inside a packet,
// resets the connection while the client sends, announces an absurd length, makes 300 contacts type
// at once, or gives a ping period of 0. In every case the client reports a clear error or nothing,
// loses nothing that arrived whole, and keeps its event loop running.
#include <gtest/gtest.h>

#include <QTimer>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "protocol/mrim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

Bytes message(uint32_t id, const std::string& from, const std::string& text, uint32_t flags = 0) {
  return Packet(mrim::MRIM_CS_MESSAGE_ACK).UL(id).UL(flags).LPS(from).LPS(text).LPS(" ");
}

Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// A connected component whose events are written to one log, in the order they came.
class SessionFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    k.Host = server.Address();
    k.Port = server.Port();
    k.OnConnect = [this](TObject*) { connected = true; };
    k.OnError = [this](TObject*) { log.push_back("error " + std::to_string(k.FErrorCode)); };
    k.OnDisconnect = [this](TObject*) { log.push_back("disconnect"); };
    k.OnMessage = [this](TObject*, Cardinal, std::string from, std::string text, bool) {
      log.push_back("message " + from + "|" + text);
    };
    k.Connect();
    ASSERT_TRUE(server.WaitForConnection());
    ASSERT_TRUE(PumpUntil([this] { return connected; }));
  }

  bool Logged(const std::string& entry) const {
    for (const std::string& e : log)
      if (e == entry) return true;
    return false;
  }
  bool WaitFor(const std::string& entry, int timeoutMs = 20000) {
    return PumpUntil([&] { return Logged(entry); }, timeoutMs);
  }

  LoopbackServer server;
  TKestrix k;
  bool connected = false;
  std::vector<std::string> log;
};

TEST_F(SessionFaults, ServerClosesInsideAHeader) {
  const Bytes second = message(2, "b@mail.ru", "second");
  server.Send(Concat({message(1, "a@mail.ru", "first"), slice(second, 0, 20)}));
  server.Close();
  ASSERT_TRUE(WaitFor("disconnect"));
  EXPECT_EQ(log, (std::vector<std::string>{"message a@mail.ru|first", "error 4", "disconnect"}));
  EXPECT_FALSE(k.Connected());
}

TEST_F(SessionFaults, ServerClosesInsideAPayload) {
  const Bytes cut = message(2, "b@mail.ru", "a text that never arrives whole");
  // Header, id, flags and sender arrive; the text is cut off after its first bytes.
  server.Send(Concat({message(1, "a@mail.ru", "first"), slice(cut, 0, 44 + 8 + 4 + 9 + 4 + 6)}));
  server.Close();
  ASSERT_TRUE(WaitFor("disconnect"));
  // The field that was cut short reads as empty: no filler bytes reach the application.
  EXPECT_EQ(log, (std::vector<std::string>{"message a@mail.ru|first", "message b@mail.ru|", "disconnect"}));
}

TEST_F(SessionFaults, StallInsideAPacketEndsTheConnectionWithCode4WhileTheLoopRuns) {
  k.ReadTimeout = 300;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  server.Send(slice(message(1, "a@mail.ru", "never finished"), 0, 50));
  ASSERT_TRUE(WaitFor("disconnect"));
  const int ticksDuringStall = ticks;
  EXPECT_EQ(log, (std::vector<std::string>{"error 4", "disconnect"}));
  EXPECT_GE(ticksDuringStall, 5) << "the event loop was held while the packet was incomplete";
  EXPECT_TRUE(server.WaitForPeerClose());
  EXPECT_FALSE(k.Connected());
}

TEST_F(SessionFaults, SlowPeerFinishesAPacketWhileTheLoopRuns) {
  k.ReadTimeout = 15000;
  const Bytes whole = message(1, "a@mail.ru", "slowly");
  server.Send(slice(whole, 0, 30));
  // The rest is sent from a timer: it can only fire while the client is not blocked in a read.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3) server.Send(slice(whole, 30, whole.size()));
  });
  timer.start(10);
  ASSERT_TRUE(WaitFor("message a@mail.ru|slowly"));
  EXPECT_EQ(log, (std::vector<std::string>{"message a@mail.ru|slowly"}));
  EXPECT_TRUE(k.Connected());
}

TEST_F(SessionFaults, AnnouncedLengthBeyondTheCapEndsTheConnectionWithCode4) {
  server.Send(Concat({message(1, "a@mail.ru", "first"),
                      Packet(mrim::MRIM_CS_USER_INFO).LPS("k").LPS("v").ForceDataLength(0xFFFFFFFF)}));
  ASSERT_TRUE(WaitFor("disconnect"));
  EXPECT_EQ(log, (std::vector<std::string>{"message a@mail.ru|first", "error 4", "disconnect"}));
}

TEST_F(SessionFaults, ResetWhileTheClientSends) {
  const std::string text(32 * 1024, 'x');
  int sent = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    k.SendMessage("a@mail.ru", text);  // does nothing once the connection has gone
    if (++sent == 5) server.Reset();
  });
  timer.start(1);
  ASSERT_TRUE(WaitFor("disconnect"));
  timer.stop();
  EXPECT_EQ(log, (std::vector<std::string>{"disconnect"}));
  EXPECT_FALSE(k.Connected());
  const uint32_t seq = k.Seq();
  k.SendMessage("a@mail.ru", "after the end");
  EXPECT_EQ(k.Seq(), seq);
}

TEST_F(SessionFaults, ThreeHundredContactsTypingAtOnce) {
  k.PrintInterval = 50;
  std::multiset<std::string> begun, ended;
  k.OnContactBeginPrint = [&](TObject*, Cardinal, std::string from, std::string) { begun.insert(from); };
  k.OnContactEndPrint = [&](TObject*, Cardinal, std::string from, std::string) { ended.insert(from); };
  for (int round = 0; round < 2; ++round) {
    Bytes burst;
    for (int i = 0; i < 300; ++i) {
      const Bytes one = message(static_cast<uint32_t>(i), "c" + std::to_string(round * 1000 + i) + "@mail.ru", " ",
                                mrim::MESSAGE_FLAG_NOTIFY);
      burst.insert(burst.end(), one.begin(), one.end());
    }
    server.Send(burst);
    const size_t expected = (round + 1) * TPrintManager::MaxSlots;
    ASSERT_TRUE(PumpUntil([&] { return ended.size() == expected; })) << "round " << round;
    // One notice per slot that a timer can name; every notice shown also ends.
    EXPECT_EQ(begun.size(), expected);
    EXPECT_EQ(begun, ended);
    for (size_t slot = 0; slot < TPrintManager::MaxSlots; ++slot)
      EXPECT_FALSE(k.Window().HasTimer(client::TypingTimer(slot))) << "slot " << slot;
  }
  EXPECT_TRUE(k.Connected());
  EXPECT_TRUE(log.empty());
}

// Ping periods whose milliseconds are 0 or do not fit in 32 bits (some wrap to a few ms): no timer is
// armed, no ping floods the server.
class PingPeriods : public SessionFaults, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PingPeriods, NoPingTimerAndTheSessionGoesOn) {
  bool hello = false;
  k.OnHello = [&](TObject*) { hello = true; };
  k.SendHello();
  server.Send(Packet(mrim::MRIM_CS_HELLO_ACK).UL(GetParam()));
  ASSERT_TRUE(PumpUntil([&] { return hello; }));
  EXPECT_EQ(k.PingPeriod(), static_cast<int32_t>(GetParam() * 1000u));
  EXPECT_FALSE(k.Window().HasTimer(client::kPingTimer));
  server.Send(Packet(mrim::MRIM_CS_CONNECTION_PARAMS).UL(GetParam()));
  server.Send(message(1, "a@mail.ru", "still here"));
  ASSERT_TRUE(WaitFor("message a@mail.ru|still here"));
  EXPECT_FALSE(k.Window().HasTimer(client::kPingTimer));
  PumpFor(200);
  EXPECT_EQ(server.WaitForPackets(1).size(), 1u) << "only the greeting went out";
}

INSTANTIATE_TEST_SUITE_P(Hostile, PingPeriods, ::testing::Values(0u, 115964117u, 2147484u, 0xFFFFFFFFu));

}  // namespace
