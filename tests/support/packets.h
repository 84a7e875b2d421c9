// Building packets as a server would send them, and splitting a client's bytes into packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/pworks.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Packet(type).Seq(7).UL(1).LPS("a").Bytes(): a complete packet with a correct DataLength.
class Packet {
 public:
  explicit Packet(uint32_t msgType, uint32_t seq = 0);
  Packet& Seq(uint32_t seq);
  Packet& UL(uint32_t value);
  Packet& LPS(const std::string& text);
  Packet& Raw(const Bytes& bytes);
  // Overrides DataLength after the fields, for hostile headers.
  Packet& ForceDataLength(uint32_t length);
  Bytes Bytes_() const;
  operator Bytes() const { return Bytes_(); }

 private:
  pworks::TPacketHeader header_;
  Bytes payload_;
  bool forced_ = false;
  uint32_t forcedLength_ = 0;
};

struct ReceivedPacket {
  pworks::TPacketHeader header;
  Bytes payload;
  Bytes raw;  // header and payload exactly as sent
  // Field readers over the payload with their own cursor.
  uint32_t cursor = 0;
  uint32_t UL();
  std::string LPS();
};

// Splits complete packets off the front of `stream`; an incomplete tail stays.
std::vector<ReceivedPacket> SplitPackets(Bytes& stream);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace testsupport
