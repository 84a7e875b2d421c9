// The edges of a connection: a send while the connection is still being made, a peer that reads only
// a trickle, a stream that ends inside a packet, a reconnect while the old connection is still
// closing, a flood that never pauses, and bytes that are not MRIM at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "platform/loopback_listen.h"
#include "platform/unique_fd.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/hand_accepted_peer.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

Bytes message(uint32_t id, const std::string& from, const std::string& text, uint32_t flags = 0) {
  return packetOf(protocol::MessageAck{id, flags, from, text, " ", {}});
}

Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

int tcpState(const TKestrix& k) {
  tcp_info info{};
  socklen_t length = sizeof info;
  const int fd = k.CurrentSocket() ? k.CurrentSocket()->FSocket.load() : -1;
  if (fd == -1 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return info.tcpi_state;
}

// Every byte that has arrived on a socket so far, read without blocking.
void drain(int fd, Bytes& into) {
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) into.insert(into.end(), buffer, buffer + n);
}

TEST(ConnectionFaults, SendWhileTheConnectionIsBeingMadeFailsAtOnceAndTheGreetingLeavesFirst) {
  uint16_t port = 0;
  const platform::UniqueFd listener = platform::listenOnLoopback(port, 0);
  // With a backlog of 0 one connection waiting to be accepted fills the queue: the component's SYN
  // is dropped, and its connect waits for a retransmission.
  const platform::UniqueFd filler = platform::connectToLoopback(port);
  ASSERT_TRUE(filler.valid());
  TKestrix k;
  k.Host = "127.0.0.1";
  k.Port = port;
  k.SendTimeout = 200;
  bool connected = false;
  k.OnConnect = [&](TObject*) {
    connected = true;
    k.SendHello();
  };
  k.Connect();
  ASSERT_TRUE(pumpUntil([&] { return tcpState(k) == TCP_SYN_SENT; }));
  ASSERT_TRUE(k.Connected());

  const uint32_t seq = k.Seq();
  k.SendTyping("a@mail.ru");
  EXPECT_EQ(tcpState(k), TCP_SYN_SENT) << "the send waited for the connect to end";
  EXPECT_EQ(k.Seq(), seq + 1) << "a failed send still advances FSeq";
  EXPECT_FALSE(connected);

  // The queue is freed: the retransmitted SYN is accepted and the greeting is the first packet.
  const platform::UniqueFd fillerPeer(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(pumpUntil([&] { return connected; }));
  const platform::UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK));
  ASSERT_TRUE(peer.valid());
  Bytes stream;
  ASSERT_TRUE(pumpUntil([&] {
    drain(peer.get(), stream);
    return stream.size() >= mrim::HEADER_SIZE;
  }));
  const std::vector<ReceivedPacket> packets = splitPackets(stream);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  EXPECT_EQ(packets[0].header.Seq, seq + 1);
}

// Takes a few KiB every 10 ms: each send call makes progress, the packet as a whole does not.
class TricklingReader {
 public:
  explicit TricklingReader(int fd) : m_fd(fd), m_stop(::eventfd(0, EFD_CLOEXEC)) {
    m_thread = std::thread([this] {
      uint8_t buffer[16 * 1024];
      for (;;) {
        pollfd wait{m_stop.get(), POLLIN, 0};
        if (::poll(&wait, 1, 10) != 0) return;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return;
        if (n > 0) m_received += static_cast<size_t>(n);
      }
    });
  }
  ~TricklingReader() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(m_stop.get(), &one, sizeof one);
    m_thread.join();
  }
  size_t received() const { return m_received.load(); }

 private:
  int m_fd;
  platform::UniqueFd m_stop;
  std::atomic<size_t> m_received{0};
  std::thread m_thread;
};

TEST(ConnectionFaults, PeerReadingATrickleCannotStretchOnePacketPastTheSendTimeout) {
  TKestrix k;
  k.SendTimeout = 300;
  std::vector<std::string> events;
  k.OnError = [&](TObject*) { events.push_back("error " + std::to_string(k.FErrorCode)); };
  k.OnDisconnect = [&](TObject*) { events.push_back("disconnect"); };
  const testsupport::HandAcceptedPeer peer(k);
  ASSERT_TRUE(peer.valid());
  TricklingReader reader(peer.fd());

  const std::string text(8 * 1024 * 1024, 'x');
  k.SendMessage("a@mail.ru", text);
  EXPECT_TRUE(k.CurrentSocket()->Terminated()) << "the packet went on for as long as the peer kept reading";
  EXPECT_LT(reader.received(), text.size()) << "the whole packet was sent";
  ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
  EXPECT_FALSE(k.Connected());
}

// The server sends a packet cut short and closes its sending side. The component finishes the
// packet while the connection is still open: its receipt and a grant still go out, and a Connect
// from a handler finds the connection open.
struct CutStream {
  const char* name;
  bool authorizeRequest;  // else an ordinary message whose header is cut
  bool closeOnceTaken;    // the close comes after the client has taken the bytes, not with them
};

class CutStreams : public ::testing::TestWithParam<CutStream> {};

TEST_P(CutStreams, AreFinishedWhileTheConnectionIsOpen) {
  const CutStream c = GetParam();
  Session s;
  s.k.SendMessageRecvOk = true;
  std::vector<std::string> log;
  const auto state = [&] { return std::string(s.k.Connected() ? " open" : " closed"); };
  s.k.OnConnection = [&](TObject*) { log.push_back("connection"); };
  s.k.OnError = [&](TObject*) {
    log.push_back("error " + std::to_string(s.k.FErrorCode) + state());
    s.k.Connect();
  };
  s.k.OnContactAuthorize = [&](TObject*, Cardinal, std::string from, std::string) {
    log.push_back("authorize " + from + state());
    s.k.Authorize(from);
    s.k.Connect();
  };
  s.k.OnDisconnect = [&](TObject*) { log.push_back("disconnect"); };
  ASSERT_TRUE(s.open());
  log.clear();

  const Bytes whole = message(77, "b@mail.ru", "let me in", c.authorizeRequest ? mrim::MESSAGE_FLAG_AUTHORIZE : 0);
  const Bytes cut = head(whole, c.authorizeRequest ? whole.size() - 3 : 20);
  s.server.send(cut, s.conn);
  if (c.closeOnceTaken) {
    ASSERT_TRUE(pumpUntil([&] { return KestrixTestAccess::pending(s.k) == cut.size(); }));
  }
  s.server.close(s.conn);
  ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back() == "disconnect"; }));
  ASSERT_TRUE(s.server.waitForPeerClose(s.conn));

  EXPECT_EQ(s.server.connectionCount(), 1) << "a Connect from a handler opened a second connection";
  EXPECT_FALSE(s.k.Connected());
  EXPECT_EQ(s.k.FStatus, OffLine);
  Bytes stream = s.server.received(s.conn);
  const std::vector<ReceivedPacket> sent = splitPackets(stream);
  if (c.authorizeRequest) {
    EXPECT_EQ(log, (std::vector<std::string>{"authorize b@mail.ru open", "disconnect"}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.MsgType, mrim::MRIM_CS_MESSAGE_RECV);
    EXPECT_EQ(sent[0].header.Seq, 77u);
    EXPECT_EQ(sent[1].header.MsgType, mrim::MRIM_CS_AUTHORIZE);
  } else {
    EXPECT_EQ(log, (std::vector<std::string>{"error 4 open", "disconnect"}));
    EXPECT_TRUE(sent.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EndOfStream, CutStreams,
                         ::testing::Values(CutStream{"PayloadClosedOnceTaken", true, true},
                                           CutStream{"PayloadClosedWithTheBytes", true, false},
                                           CutStream{"HeaderClosedOnceTaken", false, true},
                                           CutStream{"HeaderClosedWithTheBytes", false, false}),
                         [](const ::testing::TestParamInfo<CutStream>& info) { return info.param.name; });

TEST(ConnectionFaults, ConnectWhileTheWorkerClosesWaitsForItsDisconnect) {
  Session s;
  s.k.ReadTimeout = 100;
  std::vector<std::string> log;
  s.k.OnConnection = [&](TObject*) { log.push_back("connection"); };
  bool reconnected = false;
  s.k.OnDisconnect = [&](TObject*) {
    log.push_back(std::string("disconnect") + (s.k.Window().HasTimer(1) ? " ping timer" : ""));
    if (!reconnected) {
      reconnected = true;
      s.k.Connect();
    }
  };
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.feed(packetOf(protocol::HelloAck{30})));
  ASSERT_TRUE(s.k.Window().HasTimer(1));
  log.clear();

  std::shared_ptr<TClientSocket> first = s.k.CurrentSocket();
  s.k.OnError = [&](TObject*) {
    log.push_back("error " + std::to_string(s.k.FErrorCode));
    // The worker was stopped before this event: wait, without running the event loop, until it has
    // closed its socket, so its disconnect notification is still to come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (first->FSocket.load() != -1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(first->FSocket.load(), -1) << "the worker never closed its socket";
    s.k.Connect();
  };
  s.server.send(head(message(1, "a@mail.ru", "stalls"), 30), s.conn);
  ASSERT_TRUE(pumpUntil([&] { return log.size() >= 3; }));
  ASSERT_TRUE(s.server.waitForConnection(1));
  pumpFor(50);
  EXPECT_EQ(log, (std::vector<std::string>{"error 4", "disconnect", "connection"}));
  EXPECT_EQ(s.server.connectionCount(), 2);
  EXPECT_FALSE(s.k.Window().HasTimer(1));
}

TEST(ConnectionFaults, AFloodLetsTheEventLoopRunWithinAFewNotifications) {
  Session s;
  ASSERT_TRUE(s.open());
  const Bytes one = message(1, "a@mail.ru", "flood");
  const size_t count = 200000;
  Bytes flood;
  flood.reserve(one.size() * count);
  for (size_t i = 0; i < count; ++i) flood.insert(flood.end(), one.begin(), one.end());
  // At most this many messages fit in a few notifications' worth of bytes.
  const size_t fewNotifications = 3 * TKestrix::ReadBudget / one.size();
  ASSERT_LT(fewNotifications, count / 2);

  size_t handled = 0, handledWhenServed = 0;
  bool served = false;
  volatile unsigned work = 0;
  s.k.OnMessage = [&](TObject*, Cardinal, std::string, std::string text, bool) {
    // Each message takes the handler a moment, as a window's would: the bytes keep waiting.
    for (int i = 0; i < 2000; ++i) work = work + static_cast<unsigned>(text.size());
    if (++handled == 1)
      QTimer::singleShot(0, [&] {
        served = true;
        handledWhenServed = handled;
      });
  };
  std::thread sender([&] { s.server.send(flood, s.conn); });
  const bool all = pumpUntil([&] { return handled == count; }, 120000);
  sender.join();
  ASSERT_TRUE(all);
  ASSERT_TRUE(served);
  EXPECT_LE(handledWhenServed, fewNotifications) << "the flood held the event loop";
}

// Bytes whose header does not start with the magic: the framing is lost, whatever they hold.
struct LostFraming {
  const char* name;
  Bytes bytes;
};

class LostFramings : public ::testing::TestWithParam<LostFraming> {};

TEST_P(LostFramings, EndTheConnectionWithCodeFour) {
  Session s;
  s.k.ReadTimeout = 600000;  // the end comes from the header itself, not from a stall after it
  std::vector<std::string> log;
  s.k.OnError = [&](TObject*) { log.push_back("error " + std::to_string(s.k.FErrorCode)); };
  s.k.OnDisconnect = [&](TObject*) { log.push_back("disconnect"); };
  s.k.OnMessage = [&](TObject*, Cardinal, std::string from, std::string text, bool) {
    log.push_back("message " + from + "|" + text);
  };
  ASSERT_TRUE(s.open());
  s.server.send(concat({message(1, "a@mail.ru", "first"), GetParam().bytes, message(2, "a@mail.ru", "after")}), s.conn);
  ASSERT_TRUE(pumpUntil([&] { return log.size() >= 3; }));
  pumpFor(50);
  EXPECT_EQ(log, (std::vector<std::string>{"message a@mail.ru|first", "error 4", "disconnect"}));
  EXPECT_TRUE(s.server.waitForPeerClose(s.conn));
}

INSTANTIATE_TEST_SUITE_P(Stream, LostFramings,
                         ::testing::Values(LostFraming{"ZeroBytes", Bytes(2000 * mrim::HEADER_SIZE, 0)},
                                           LostFraming{"OneStrayByte", Bytes{0x00}},
                                           LostFraming{"WrongMagic",
                                                       concat({Bytes{0xEE, 0xBE, 0xAD, 0xDE}, Bytes(40, 0)})}),
                         [](const ::testing::TestParamInfo<LostFraming>& info) { return info.param.name; });

}  // namespace
