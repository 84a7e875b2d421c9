/*
 * Builds wire packets for tests and takes received ones apart again. A chain of setters fills one
 * builder and bytes() turns it into a buffer, while splitPackets cuts a byte stream into packets
 * whose ul and lps read the payload field by field. Those two share the cursor, so calls must
 * follow the order of the fields.
 */
#include "tests/support/packets.h"

#include <algorithm>
#include <span>

namespace testsupport {

Packet& Packet::seq(uint32_t seq) {
  m_builder.Seq(seq);
  return *this;
}

Packet& Packet::version(uint32_t version) {
  m_builder.Version(version);
  return *this;
}

Packet& Packet::ul(uint32_t value) {
  m_builder.UL(value);
  return *this;
}

Packet& Packet::lps(const std::string& text) {
  m_builder.LPS(text);
  return *this;
}

Packet& Packet::raw(const Bytes& bytes) {
  m_builder.Raw(bytes);
  return *this;
}

Packet& Packet::forceDataLength(uint32_t length) {
  m_forcedLength = length;
  return *this;
}

Bytes Packet::bytes() const {
  if (!m_forcedLength) return m_builder.Bytes();
  // Only the announced length departs from what was built: with 8 payload bytes and a forced 100,
  // the header says 100 and 8 bytes follow.
  pworks::TPacketHeader header = m_builder.Header();
  header.DataLength = *m_forcedLength;
  const auto head = header.Encode();
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), m_builder.Payload().begin(), m_builder.Payload().end());
  return out;
}

protocol::PacketReader ReceivedPacket::readerAtCursor() const {
  const std::span<const uint8_t> all(payload);
  // A cursor past the end is cut to the payload size and gives an empty span, since subspan beyond
  // the end is undefined.
  return protocol::PacketReader(header, all.subspan(std::min<size_t>(cursor, all.size())));
}

uint32_t ReceivedPacket::ul() {
  protocol::PacketReader reader = readerAtCursor();
  const uint32_t value = reader.UL();
  // The reader starts anew at the cursor, so its position is added, not assigned.
  cursor += reader.Cursor();
  return value;
}

std::string ReceivedPacket::lps() {
  protocol::PacketReader reader = readerAtCursor();
  std::string text = reader.LPS();
  cursor += reader.Cursor();
  return text;
}

std::vector<ReceivedPacket> splitPackets(Bytes& stream) {
  std::vector<ReceivedPacket> out;
  size_t at = 0;
  while (const auto frame = protocol::PeekFrame(std::span<const uint8_t>(stream).subspan(at))) {
    ReceivedPacket p;
    p.header = frame->header;
    p.payload.assign(frame->payload.begin(), frame->payload.end());
    const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(at);
    p.raw.assign(begin, begin + static_cast<std::ptrdiff_t>(frame->size));
    out.push_back(std::move(p));
    at += frame->size;
  }
  // Erased once, after the loop, because the offset counts from the start of the unchanged stream.
  stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testsupport
