/*
 * Writes packets field by field and reads them back through a cursor, leaving the byte layout to
 * the pworks functions. The builder keeps a header and payload in step: DataLength grows with each
 * field and marks where the next one goes. The reader holds a view, so the payload's bytes must
 * outlive it. Its whole_ flag starts true and, once a field falls short, stays false, so a caller
 * can read a run of fields and check once at the end.
 */
#include "protocol/packet.h"

#include <algorithm>

#include "protocol/mrim.h"

namespace protocol {

PacketBuilder::PacketBuilder(uint32_t msgType, uint32_t seq) {
  pworks::InitHeader(header_, seq, msgType, "127.0.0.1", 0);
}

PacketBuilder::PacketBuilder(const pworks::TPacketHeader& header) : header_(header) { header_.DataLength = 0; }

PacketBuilder& PacketBuilder::Seq(uint32_t seq) {
  header_.Seq = seq;
  return *this;
}

PacketBuilder& PacketBuilder::Version(uint32_t version) {
  header_.Version = version;
  return *this;
}

PacketBuilder& PacketBuilder::From(const std::string& address, uint32_t port) {
  // InitHeader resets the whole header it is given, so the address is parsed into a scratch one;
  // header_ keeps its Version and DataLength.
  pworks::TPacketHeader fresh;
  pworks::InitHeader(fresh, header_.Seq, header_.MsgType, address, port);
  header_.FromAddress = fresh.FromAddress;
  header_.FromPort = port;
  return *this;
}

PacketBuilder& PacketBuilder::UL(uint32_t value) {
  pworks::PutUL(header_, payload_, value);
  return *this;
}

PacketBuilder& PacketBuilder::LPS(const std::string& text) {
  pworks::PutLPS(header_, payload_, text);
  return *this;
}

PacketBuilder& PacketBuilder::Raw(std::span<const uint8_t> bytes) {
  // Brings the buffer to the announced length first, so the bytes land exactly where the next
  // field belongs.
  payload_.resize(header_.DataLength);
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
  header_.DataLength = static_cast<uint32_t>(payload_.size());
  return *this;
}

std::vector<uint8_t> PacketBuilder::Bytes() const {
  std::vector<uint8_t> out;
  out.reserve(pworks::PacketSize(header_, &payload_));
  AppendTo(out);
  return out;
}

void PacketBuilder::AppendTo(std::vector<uint8_t>& out) const { pworks::AppendPacket(out, header_, &payload_); }

PacketReader::PacketReader(const pworks::TPacketHeader& header, std::span<const uint8_t> payload)
    : header_(header), payload_(payload) {}

uint32_t PacketReader::Readable() const {
  return static_cast<uint32_t>(std::min<size_t>(header_.DataLength, payload_.size()));
}

uint32_t PacketReader::Left() const {
  const uint32_t readable = Readable();
  return cursor_ < readable ? readable - cursor_ : 0;
}

bool PacketReader::AtEnd() const { return Left() == 0; }

bool PacketReader::Expect(uint32_t count) {
  if (Left() >= count) return true;
  whole_ = false;
  return false;
}

uint32_t PacketReader::UL() {
  if (!Expect(4)) return 0;
  return pworks::GetUL(header_, payload_, cursor_);
}

std::string PacketReader::LPS() {
  if (!Expect(4)) return {};
  // Looks at the length before GetLPS moves the cursor, since its empty result could also be a
  // genuine empty string. Expect(4) keeps the subtraction from wrapping.
  if (pworks::LoadUL(payload_.data() + cursor_) > Left() - 4) whole_ = false;
  return pworks::GetLPS(header_, payload_, cursor_);
}

std::vector<uint8_t> PacketReader::Raw(uint32_t count) {
  if (!Expect(count)) return {};
  const auto begin = payload_.begin() + cursor_;
  cursor_ += count;
  return std::vector<uint8_t>(begin, begin + count);
}

std::vector<uint8_t> PacketReader::Rest() { return Raw(Left()); }

std::optional<Frame> PeekFrame(std::span<const uint8_t> stream) {
  if (stream.size() < mrim::HEADER_SIZE) return std::nullopt;
  Frame frame;
  frame.header = pworks::TPacketHeader::Decode(stream.first<mrim::HEADER_SIZE>());
  // Subtracting from the stream's size avoids a 32-bit sum that could wrap: 44 + 0xFFFFFFFF would
  // give 43.
  if (stream.size() - mrim::HEADER_SIZE < frame.header.DataLength) return std::nullopt;
  frame.payload = stream.subspan(mrim::HEADER_SIZE, frame.header.DataLength);
  frame.size = mrim::HEADER_SIZE + frame.header.DataLength;
  return frame;
}

}  // namespace protocol
