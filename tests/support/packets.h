// Building packets as a server would send them, and splitting a client's bytes into packets, over
// the protocol's own builder, reader and framing (protocol/packet.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "protocol/packet.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Packet(type).Seq(7).UL(1).LPS("a"): a complete packet with a correct DataLength, handed as it is
// to whatever takes Bytes.
class Packet {
 public:
  explicit Packet(uint32_t msgType, uint32_t seq = 0) : builder_(msgType, seq) {}
  Packet& Seq(uint32_t seq);
  Packet& Version(uint32_t version);
  Packet& UL(uint32_t value);
  Packet& LPS(const std::string& text);
  Packet& Raw(const Bytes& bytes);
  // For hostile headers: the header announces `length` bytes, whatever the fields built so far
  // take, and those fields follow it as they are.
  Packet& ForceDataLength(uint32_t length);
  Bytes bytes() const;
  operator Bytes() const { return bytes(); }

 private:
  protocol::PacketBuilder builder_;
  std::optional<uint32_t> forcedLength_;
};

struct ReceivedPacket {
  pworks::TPacketHeader header;
  Bytes payload;
  Bytes raw;  // header and payload exactly as sent
  // Field readers over the payload, from `cursor` on; each read moves the cursor past its field.
  uint32_t cursor = 0;
  uint32_t UL();
  std::string LPS();

 private:
  protocol::PacketReader readerAtCursor() const;
};

// Splits complete packets off the front of `stream`; an incomplete tail stays.
std::vector<ReceivedPacket> SplitPackets(Bytes& stream);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace testsupport
