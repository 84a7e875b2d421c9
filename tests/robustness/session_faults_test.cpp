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
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

Bytes message(uint32_t id, const std::string& from, const std::string& text, uint32_t flags = 0) {
  return packetOf(protocol::MessageAck{id, flags, from, text, " ", {}});
}

Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// A connected component whose events are written to one log, in the order they came.
class SessionFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    m_kestrix.Host = m_server.address();
    m_kestrix.Port = m_server.port();
    m_kestrix.OnConnect = [this](TObject*) { m_connected = true; };
    m_kestrix.OnError = [this](TObject*) { m_log.push_back("error " + std::to_string(m_kestrix.FErrorCode)); };
    m_kestrix.OnDisconnect = [this](TObject*) { m_log.push_back("disconnect"); };
    m_kestrix.OnMessage = [this](TObject*, Cardinal, std::string from, std::string text, bool) {
      m_log.push_back("message " + from + "|" + text);
    };
    m_kestrix.Connect();
    ASSERT_TRUE(m_server.waitForConnection());
    ASSERT_TRUE(pumpUntil([this] { return m_connected; }));
  }

  bool logged(const std::string& entry) const {
    for (const std::string& e : m_log)
      if (e == entry) return true;
    return false;
  }
  bool waitFor(const std::string& entry, int timeoutMs = 20000) {
    return pumpUntil([&] { return logged(entry); }, timeoutMs);
  }

  LoopbackServer m_server;
  TKestrix m_kestrix;
  bool m_connected = false;
  std::vector<std::string> m_log;
};

TEST_F(SessionFaults, ServerClosesInsideAHeader) {
  const Bytes second = message(2, "b@mail.ru", "second");
  m_server.send(concat({message(1, "a@mail.ru", "first"), slice(second, 0, 20)}));
  m_server.close();
  ASSERT_TRUE(waitFor("disconnect"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"message a@mail.ru|first", "error 4", "disconnect"}));
  EXPECT_FALSE(m_kestrix.Connected());
}

TEST_F(SessionFaults, ServerClosesInsideAPayload) {
  const Bytes cut = message(2, "b@mail.ru", "a text that never arrives whole");
  // Header, id, flags and sender arrive; the text is cut off after its first bytes.
  m_server.send(concat({message(1, "a@mail.ru", "first"), slice(cut, 0, 44 + 8 + 4 + 9 + 4 + 6)}));
  m_server.close();
  ASSERT_TRUE(waitFor("disconnect"));
  // The field that was cut short reads as empty: no filler bytes reach the application.
  EXPECT_EQ(m_log, (std::vector<std::string>{"message a@mail.ru|first", "message b@mail.ru|", "disconnect"}));
}

TEST_F(SessionFaults, StallInsideAPacketEndsTheConnectionWithCode4WhileTheLoopRuns) {
  m_kestrix.ReadTimeout = 300;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  m_server.send(slice(message(1, "a@mail.ru", "never finished"), 0, 50));
  ASSERT_TRUE(waitFor("disconnect"));
  const int ticksDuringStall = ticks;
  EXPECT_EQ(m_log, (std::vector<std::string>{"error 4", "disconnect"}));
  EXPECT_GE(ticksDuringStall, 5) << "the event loop was held while the packet was incomplete";
  EXPECT_TRUE(m_server.waitForPeerClose());
  EXPECT_FALSE(m_kestrix.Connected());
}

TEST_F(SessionFaults, SlowPeerFinishesAPacketWhileTheLoopRuns) {
  m_kestrix.ReadTimeout = 15000;
  const Bytes whole = message(1, "a@mail.ru", "slowly");
  m_server.send(slice(whole, 0, 30));
  // The rest is sent from a timer: it can only fire while the client is not blocked in a read.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3) m_server.send(slice(whole, 30, whole.size()));
  });
  timer.start(10);
  ASSERT_TRUE(waitFor("message a@mail.ru|slowly"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"message a@mail.ru|slowly"}));
  EXPECT_TRUE(m_kestrix.Connected());
}

TEST_F(SessionFaults, AnnouncedLengthBeyondTheCapEndsTheConnectionWithCode4) {
  m_server.send(concat({message(1, "a@mail.ru", "first"),
                        Packet(mrim::MRIM_CS_USER_INFO).lps("k").lps("v").forceDataLength(0xFFFFFFFF)}));
  ASSERT_TRUE(waitFor("disconnect"));
  EXPECT_EQ(m_log, (std::vector<std::string>{"message a@mail.ru|first", "error 4", "disconnect"}));
}

TEST_F(SessionFaults, ResetWhileTheClientSends) {
  const std::string text(32 * 1024, 'x');
  int sent = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    m_kestrix.SendMessage("a@mail.ru", text);  // does nothing once the connection has gone
    if (++sent == 5) m_server.reset();
  });
  timer.start(1);
  ASSERT_TRUE(waitFor("disconnect"));
  timer.stop();
  EXPECT_EQ(m_log, (std::vector<std::string>{"disconnect"}));
  EXPECT_FALSE(m_kestrix.Connected());
  const uint32_t seq = m_kestrix.Seq();
  m_kestrix.SendMessage("a@mail.ru", "after the end");
  EXPECT_EQ(m_kestrix.Seq(), seq);
}

TEST_F(SessionFaults, ThreeHundredContactsTypingAtOnce) {
  m_kestrix.PrintInterval = 50;
  std::multiset<std::string> begun, ended;
  m_kestrix.OnContactBeginPrint = [&](TObject*, Cardinal, std::string from, std::string) { begun.insert(from); };
  m_kestrix.OnContactEndPrint = [&](TObject*, Cardinal, std::string from, std::string) { ended.insert(from); };
  for (int round = 0; round < 2; ++round) {
    Bytes burst;
    for (int i = 0; i < 300; ++i) {
      const Bytes one = message(static_cast<uint32_t>(i), "c" + std::to_string(round * 1000 + i) + "@mail.ru", " ",
                                mrim::MESSAGE_FLAG_NOTIFY);
      burst.insert(burst.end(), one.begin(), one.end());
    }
    m_server.send(burst);
    const size_t expected = (round + 1) * TPrintManager::MaxSlots;
    ASSERT_TRUE(pumpUntil([&] { return ended.size() == expected; })) << "round " << round;
    // One notice per slot that a timer can name; every notice shown also ends.
    EXPECT_EQ(begun.size(), expected);
    EXPECT_EQ(begun, ended);
    for (size_t slot = 0; slot < TPrintManager::MaxSlots; ++slot)
      EXPECT_FALSE(m_kestrix.Window().HasTimer(client::TypingTimer(slot))) << "slot " << slot;
  }
  EXPECT_TRUE(m_kestrix.Connected());
  EXPECT_TRUE(m_log.empty());
}

// Ping periods whose milliseconds are 0 or do not fit in 32 bits (some wrap to a few ms): no timer is
// armed, no ping floods the server.
class PingPeriods : public SessionFaults, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PingPeriods, NoPingTimerAndTheSessionGoesOn) {
  bool hello = false;
  m_kestrix.OnHello = [&](TObject*) { hello = true; };
  m_kestrix.SendHello();
  m_server.send(packetOf(protocol::HelloAck{GetParam()}));
  ASSERT_TRUE(pumpUntil([&] { return hello; }));
  EXPECT_EQ(m_kestrix.PingPeriod(), static_cast<int32_t>(GetParam() * 1000u));
  EXPECT_FALSE(m_kestrix.Window().HasTimer(client::kPingTimer));
  m_server.send(packetOf(protocol::ConnectionParams{GetParam()}));
  m_server.send(message(1, "a@mail.ru", "still here"));
  ASSERT_TRUE(waitFor("message a@mail.ru|still here"));
  EXPECT_FALSE(m_kestrix.Window().HasTimer(client::kPingTimer));
  pumpFor(200);
  EXPECT_EQ(m_server.waitForPackets(1).size(), 1u) << "only the greeting went out";
}

INSTANTIATE_TEST_SUITE_P(Hostile, PingPeriods, ::testing::Values(0u, 115964117u, 2147484u, 0xFFFFFFFFu));

}  // namespace
