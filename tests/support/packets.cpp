#include "tests/support/packets.h"

#include <algorithm>
#include <span>

namespace testsupport {

Packet& Packet::Seq(uint32_t seq) {
  builder_.Seq(seq);
  return *this;
}

Packet& Packet::Version(uint32_t version) {
  builder_.Version(version);
  return *this;
}

Packet& Packet::UL(uint32_t value) {
  builder_.UL(value);
  return *this;
}

Packet& Packet::LPS(const std::string& text) {
  builder_.LPS(text);
  return *this;
}

Packet& Packet::Raw(const Bytes& bytes) {
  builder_.Raw(bytes);
  return *this;
}

Packet& Packet::ForceDataLength(uint32_t length) {
  forcedLength_ = length;
  return *this;
}

Bytes Packet::bytes() const {
  if (!forcedLength_) return builder_.Bytes();
  pworks::TPacketHeader header = builder_.Header();
  header.DataLength = *forcedLength_;
  const auto head = header.Encode();
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), builder_.Payload().begin(), builder_.Payload().end());
  return out;
}

protocol::PacketReader ReceivedPacket::readerAtCursor() const {
  const std::span<const uint8_t> all(payload);
  return protocol::PacketReader(header, all.subspan(std::min<size_t>(cursor, all.size())));
}

uint32_t ReceivedPacket::UL() {
  protocol::PacketReader reader = readerAtCursor();
  const uint32_t value = reader.UL();
  cursor += reader.Cursor();
  return value;
}

std::string ReceivedPacket::LPS() {
  protocol::PacketReader reader = readerAtCursor();
  std::string text = reader.LPS();
  cursor += reader.Cursor();
  return text;
}

std::vector<ReceivedPacket> SplitPackets(Bytes& stream) {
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
  stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testsupport
