#include "tests/support/packets.h"

#include "protocol/mrim.h"

namespace testsupport {

Packet::Packet(uint32_t msgType, uint32_t seq) { pworks::InitHeader(header_, seq, msgType, "127.0.0.1", 0); }

Packet& Packet::Seq(uint32_t seq) {
  header_.Seq = seq;
  return *this;
}

Packet& Packet::UL(uint32_t value) {
  pworks::PutUL(header_, payload_, value);
  return *this;
}

Packet& Packet::LPS(const std::string& text) {
  pworks::PutLPS(header_, payload_, text);
  return *this;
}

Packet& Packet::Raw(const Bytes& bytes) {
  payload_.resize(header_.DataLength);
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
  header_.DataLength = static_cast<uint32_t>(payload_.size());
  return *this;
}

Packet& Packet::ForceDataLength(uint32_t length) {
  forced_ = true;
  forcedLength_ = length;
  return *this;
}

Bytes Packet::Bytes_() const {
  pworks::TPacketHeader h = header_;
  if (forced_) h.DataLength = forcedLength_;
  const auto head = h.Encode();
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), payload_.begin(), payload_.end());
  return out;
}

uint32_t ReceivedPacket::UL() { return pworks::GetUL(header, payload, cursor); }
std::string ReceivedPacket::LPS() { return pworks::GetLPS(header, payload, cursor); }

std::vector<ReceivedPacket> SplitPackets(Bytes& stream) {
  std::vector<ReceivedPacket> out;
  size_t at = 0;
  while (stream.size() - at >= mrim::HEADER_SIZE) {
    const auto h = pworks::TPacketHeader::Decode(std::span<const uint8_t, 44>(stream.data() + at, 44));
    if (stream.size() - at - mrim::HEADER_SIZE < h.DataLength) break;
    ReceivedPacket p;
    p.header = h;
    const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(at);
    const auto payloadBegin = begin + mrim::HEADER_SIZE;
    const auto end = payloadBegin + h.DataLength;
    p.payload.assign(payloadBegin, end);
    p.raw.assign(begin, end);
    out.push_back(std::move(p));
    at += mrim::HEADER_SIZE + h.DataLength;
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
