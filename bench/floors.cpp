/*
 * Measures how fast a plain socket reader can take in a stream of packets, as a baseline for the
 * other figures. measureFloors repeats the runs and takes medians; timeOnce sets up a new server
 * and connection for a run and times the reader it is given. The per-packet and bulk readers
 * differ in how they receive, but both pass their packets to walkPacket, so the parsing work is
 * equal. The walk's sums end in a volatile global.
 */
#include "bench/floors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/bench_server.h"
#include "bench/report.h"
#include "client/pworks_net.h"
#include "platform/loopback_listen.h"
#include "platform/unique_fd.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"

namespace bench {
namespace {

using pworks::GetLPS;
using pworks::GetUL;
using pworks::TPacketHeader;

// Keeps the walk's results alive, so the compiler cannot drop it.
volatile uint64_t gSink = 0;

// Reads the fields that a mask describes beyond the fixed ones: 's' is a string, 'u' a number, and
// other letters consume nothing. `first` counts from 1 and must be at least 1. With mask "uussuus"
// and first 7, the loop starts at index 6 and reads one string; a mask shorter than `first` reads
// nothing.
void skipMask(const TPacketHeader& h, std::span<const uint8_t> p, uint32_t& cursor, const std::string& mask,
              size_t first, uint64_t& sink) {
  for (size_t i = first - 1; i < mask.size(); ++i) {
    if (mask[i] == 's')
      sink += GetLPS(h, p, cursor).size();
    else if (mask[i] == 'u')
      sink += GetUL(h, p, cursor);
  }
}

uint64_t walkPacket(Walk walk, const TPacketHeader& h, std::span<const uint8_t> p) {
  uint64_t sink = 0;
  uint32_t cursor = 0;
  if (walk == Walk::Message) {
    sink += GetUL(h, p, cursor);
    sink += GetUL(h, p, cursor);
    sink += GetLPS(h, p, cursor).size();
    sink += GetLPS(h, p, cursor).size();
    sink += GetLPS(h, p, cursor).size();
    return sink;
  }
  // A list packet whose first number is not zero is not walked further.
  if (GetUL(h, p, cursor) != 0) return sink;
  const uint32_t groups = GetUL(h, p, cursor);
  const std::string groupMask = GetLPS(h, p, cursor);
  const std::string contactMask = GetLPS(h, p, cursor);
  const uint32_t length = static_cast<uint32_t>(p.size());
  // Stops early when fewer than the 4 bytes of a number remain, even if the packet announces more
  // groups.
  for (uint32_t i = 0; i < groups && length - cursor >= 4; ++i) {
    sink += GetUL(h, p, cursor);
    sink += GetLPS(h, p, cursor).size();
    // The number and string just read are the mask's first two fields, so the rest begins at the
    // third.
    skipMask(h, p, cursor, groupMask, 3, sink);
  }
  // Contacts have no count in the packet, so they run to its end. The cursor is compared first
  // because the subtraction is unsigned: cursor 10 with length 8 would wrap to a huge value.
  while (cursor < length && length - cursor >= 4) {
    sink += GetUL(h, p, cursor);
    sink += GetUL(h, p, cursor);
    sink += GetLPS(h, p, cursor).size();
    sink += GetLPS(h, p, cursor).size();
    sink += GetUL(h, p, cursor);
    sink += GetUL(h, p, cursor);
    // Six fixed fields were read above, so the mask continues at the seventh.
    skipMask(h, p, cursor, contactMask, 7, sink);
  }
  return sink;
}

platform::UniqueFd connectTo(uint16_t port) {
  platform::UniqueFd fd = platform::connectToLoopback(port);
  if (!fd.valid()) throw std::runtime_error("floor: cannot connect to the bench server");
  return fd;
}

// One floor run: a fresh server connection, the stream sent, read and walked by `reader`.
template <typename Reader>
double timeOnce(const Bytes& stream, Reader reader) {
  BenchServer server;
  platform::UniqueFd fd = connectTo(server.port());
  while (!server.hasConnection()) std::this_thread::yield();
  // Copied before the send, so the copying stays out of the measured time and the stream remains
  // intact for the next run.
  Bytes copy(stream);
  server.send(std::move(copy));
  reader(fd.get());
  // Taken straight after the reader returns, so that closing the connection and the server is not
  // counted.
  const auto end = Clock::now();
  return toSeconds(end - server.lastSendStart());
}

// The message's sender and id, as its receipt repeats them.
struct Sender {
  uint32_t id = 0;
  // Points into the packet's payload and owns nothing, so it must be used before that buffer is
  // filled again.
  std::span<const uint8_t> address;
};

Sender senderOf(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  Sender s;
  s.id = GetUL(h, p, cursor);
  // Skips the second number, which the receipt does not need, to reach the sender's length.
  GetUL(h, p, cursor);
  const uint32_t n = GetUL(h, p, cursor);
  // A length beyond the rest of the packet leaves the address empty: 200 with 20 bytes left is not
  // followed.
  if (n <= p.size() - cursor) s.address = p.subspan(cursor, n);
  return s;
}

// One MRIM_CS_MESSAGE_RECV in `out` (reused), sent with one send call. The header's own address stays
// 0.0.0.0; the message's sender goes back as an LPS of the bytes as they came.
void sendReceipt(int fd, Bytes& out, const Sender& s) {
  out.clear();
  protocol::PacketBuilder(mrim::MRIM_CS_MESSAGE_RECV, s.id)
      .From("0.0.0.0", 0)
      .UL(static_cast<uint32_t>(s.address.size()))
      .Raw(s.address)
      .UL(s.id)
      .AppendTo(out);
  // MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE. A partial send
  // counts as failure too.
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
    throw std::runtime_error("floor: receipt not sent whole");
}

double perPacketOnce(const Bytes& stream, Walk walk, bool receipts) {
  return timeOnce(stream, [&](int fd) {
    if (receipts) {
      // Without TCP_NODELAY the kernel may hold back a small receipt while earlier data is
      // unacknowledged, and the floor would include that delay.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::array<uint8_t, 44> head{};
    pworks::TPayload payload;
    Bytes receipt;
    uint64_t got = 0, sink = 0;
    while (got < stream.size()) {
      if (pworks::RecvAll(fd, head.data(), 44) != 44) throw std::runtime_error("floor: short header");
      const TPacketHeader h = TPacketHeader::Decode(head);
      // The buffer grows but never shrinks, so it may be longer than the current packet; the span
      // below is therefore cut to DataLength.
      if (payload.size() < h.DataLength) payload.resize(h.DataLength);
      const int32_t n = pworks::RecvAll(fd, payload.data(), static_cast<int32_t>(h.DataLength));
      if (n != static_cast<int32_t>(h.DataLength)) throw std::runtime_error("floor: short payload");
      const std::span<const uint8_t> p(payload.data(), h.DataLength);
      // Sent while the payload still holds this packet, since the sender's address points into it.
      if (receipts) sendReceipt(fd, receipt, senderOf(h, p));
      sink += walkPacket(walk, h, p);
      // Counts header and payload, so 100 payload bytes add 144. The loop ends properly when the
      // stream consists of whole packets.
      got += 44 + h.DataLength;
    }
    gSink = gSink + sink;
  });
}

double bulkOnce(const Bytes& stream, Walk walk) {
  return timeOnce(stream, [&](int fd) {
    Bytes buffer(stream.size());
    size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
      if (n <= 0) throw std::runtime_error("floor: stream ended early");
      got += static_cast<size_t>(n);
    }
    uint64_t sink = 0;
    const std::span<const uint8_t> all(buffer);
    size_t at = 0;
    // Ends when no whole frame is left at the front, which includes the end of the buffer.
    while (const auto frame = protocol::PeekFrame(all.subspan(at))) {
      sink += walkPacket(walk, frame->header, frame->payload);
      at += frame->size;
    }
    gSink = gSink + sink;
  });
}

}  // namespace

FloorTimes measureFloors(const Bytes& stream, Walk walk, int runs) {
  std::vector<double> perPacket, bulk, send;
  // The kinds of run alternate within a round, so a slow spell of the machine tends to affect them
  // alike.
  for (int i = 0; i < runs; ++i) {
    perPacket.push_back(perPacketOnce(stream, walk, false));
    bulk.push_back(bulkOnce(stream, walk));
    // Receipts answer messages, so for a contact list this stays empty and the result is 0.
    if (walk == Walk::Message) send.push_back(perPacketOnce(stream, walk, true));
  }
  return {median(perPacket), median(bulk), send.empty() ? 0.0 : median(send)};
}

}  // namespace bench
