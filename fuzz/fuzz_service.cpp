// Fuzz target: the local service's messaging server, fed by a byte stream. The input drives one
// connection (a socket pair handed to the service) on a clock the input moves, beside a signed-in
// watcher, bob, who reads everything. Beyond crashes it checks that everything the service sends is
// framed, that what bob receives carries no forged sender or flag, that every limit holds after
// every turn, and that once the input is over every connection but bob's is closed by its time-outs.
//
// Input: byte 0 is the mode (1: one packet per read, 2: offline messages as mails, 4: signed in as
// alice first, 8: never reads its answers); then chunks of [clock step in 20 ms units][length, 2
// bytes LE][bytes].
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/server.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

constexpr uint32_t kMaxFrame = 1024 * 1024;

struct Peer {
  platform::UniqueFd fd;
  std::vector<uint8_t> stream;
  bool reads = true;
};

// Reads what has arrived and checks the framing; returns the complete packets.
std::vector<protocol::Frame> Drain(Peer& peer, std::vector<std::vector<uint8_t>>& keep) {
  uint8_t chunk[16384];
  ssize_t n;
  while ((n = ::recv(peer.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
    peer.stream.insert(peer.stream.end(), chunk, chunk + n);
  std::vector<protocol::Frame> frames;
  size_t used = 0;
  while (true) {
    const std::span<const uint8_t> rest(peer.stream.data() + used, peer.stream.size() - used);
    if (rest.size() >= mrim::HEADER_SIZE) {
      const auto h = pworks::TPacketHeader::Decode(std::span<const uint8_t, 44>(rest.data(), 44));
      const bool served = h.Version == mrim::PROTO_VERSION ||
                          (h.Version >= mrim::PROTO_VERSION_1_14 && h.Version <= mrim::PROTO_VERSION_1_16);
      if (h.Magic != mrim::CS_MAGIC || !served) Fail("a packet without magic or a revision the service speaks");
      if (h.DataLength > kMaxFrame) Fail("a packet larger than any the service builds");
    }
    const auto frame = protocol::PeekFrame(rest);
    if (!frame) break;
    used += frame->size;
    keep.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(frame->size));
    frames.push_back(*protocol::PeekFrame(keep.back()));
  }
  peer.stream.erase(peer.stream.begin(), peer.stream.begin() + static_cast<std::ptrdiff_t>(used));
  return frames;
}

Peer Connect(localserver::Server& server, int serverSendBuffer) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
  if (serverSendBuffer > 0) ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &serverSendBuffer, sizeof serverSendBuffer);
  server.addConnection(platform::UniqueFd(pair[0]));
  Peer peer;
  peer.fd.reset(pair[1]);
  return peer;
}

void Write(Peer& peer, const std::vector<uint8_t>& bytes) {
  [[maybe_unused]] ssize_t n = ::send(peer.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::vector<uint8_t> Login(const std::string& mail) {
  const protocol::Login2 login{mail, localserver::kDemoPassword, mrim::STATUS_ONLINE, "onLine", "fuzz", {}, 0, "", ""};
  return protocol::Build(login, 1).Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return -1;
  const uint8_t mode = data[0];
  int64_t now = 1'000'000;
  localserver::Config config;
  config.directory = localserver::demoDirectory();
  config.clock = [&now] { return now; };
  config.echoDelayMs = 300;
  config.pingPeriodSeconds = 1;
  config.onePacketPerRead = (mode & 1) != 0;
  config.offlineDelivery = (mode & 2) ? localserver::OfflineDelivery::Mail : localserver::OfflineDelivery::MessageAck;
  config.maxPayload = 4096;
  config.maxOutputBytes = 16 * 1024;
  config.maxClients = 4;
  config.maxPendingEchoes = 4;
  config.maxOfflineMessages = 8;
  config.maxOfflineBytes = 4096;
  config.partialPacketTimeoutMs = 2000;
  config.loginTimeoutMs = 5000;
  config.minIdleTimeoutMs = 10000;
  config.closeGraceMs = 1000;
  config.statusBurst = 3;
  config.statusRefillMs = 100;
  const localserver::Config limits = config;
  localserver::Server server(std::move(config));
  server.start();
  auto turn = [&] {
    for (int i = 0; i < 3; ++i) server.loop().runOnce(0);
  };

  std::vector<std::vector<uint8_t>> keep;
  Peer bob = Connect(server, 0);
  Write(bob, protocol::PacketBuilder(mrim::MRIM_CS_HELLO).Bytes());
  Write(bob, Login("bob@kestrix.test"));
  turn();
  Peer fuzz = Connect(server, 4096);
  fuzz.reads = (mode & 8) == 0;
  if (mode & 4) {
    Write(fuzz, protocol::PacketBuilder(mrim::MRIM_CS_HELLO).Bytes());
    Write(fuzz, Login("alice@kestrix.test"));
  }

  const std::set<std::string> senders = {"alice@kestrix.test", "carol@kestrix.test"};
  constexpr uint32_t kForwardable =
      mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NOTIFY | mrim::MESSAGE_FLAG_NORECV;
  auto check = [&] {
    turn();
    for (const protocol::Frame& f : Drain(bob, keep)) {
      if (f.header.MsgType != mrim::MRIM_CS_MESSAGE_ACK) continue;
      protocol::PacketReader r(f.header, f.payload);
      const protocol::MessageAck message = protocol::MessageAck::Parse(r);
      if (!senders.count(message.from)) Fail("bob received a message with a sender no other session signed in as");
      if (message.flags & ~kForwardable) Fail("bob received a flag that only the service may set");
    }
    if (fuzz.reads) Drain(fuzz, keep);
    keep.clear();
    const localserver::Counters c = server.count();
    if (c.largestOutput > limits.maxOutputBytes) Fail("an output queue passed its bound");
    if (c.largestEchoQueue > limits.maxPendingEchoes || c.largestEchoBytes > limits.maxOutputBytes)
      Fail("echo answers pending beyond their bound");
    // A box takes messages already reported delivered beyond its bound, within the bound on those.
    if (c.largestOfflineBox > limits.maxOfflineMessages + limits.maxUnacknowledged ||
        c.largestOfflineBytes > limits.maxOfflineBytes + limits.maxUnacknowledgedBytes)
      Fail("an offline box passed its bound");
    if (c.connections > limits.maxClients) Fail("more connections than the table holds");
    if (c.refusing > limits.maxRefusing) Fail("too many refusals at once");
    if (c.heldOutput > limits.maxHeldOutputBytes) Fail("the output held for all clients passed its budget");
  };
  check();

  size_t at = 1;
  while (at + 3 <= size) {
    const int64_t step = int64_t{data[at]} * 20;
    const size_t length = std::min<size_t>(data[at + 1] | (size_t{data[at + 2]} << 8), size - at - 3);
    at += 3;
    now += step;
    Write(fuzz, std::vector<uint8_t>(data + at, data + at + length));
    Write(bob, protocol::PacketBuilder(mrim::MRIM_CS_PING).Bytes());
    at += length;
    check();
  }

  // Left alone, the fuzzed connection is closed by one time-out or another, whatever its state.
  for (int i = 0; i < 40; ++i) {
    now += 500;
    Write(bob, protocol::PacketBuilder(mrim::MRIM_CS_PING).Bytes());
    check();
  }
  const localserver::Counters c = server.count();
  if (c.connections + c.refusing > 1) Fail("a connection outlived every time-out");
  return 0;
}
