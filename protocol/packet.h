// One packet builder and one reader for everything that writes or reads MRIM packets by hand:
// the local service, the tests' fake servers, the benchmarks and the fuzz targets.
//   PacketBuilder(type).Seq(7).UL(1).LPS("a").Bytes()  a whole packet with a correct DataLength;
//   PacketReader(header, payload).UL() / .LPS()        fields in order, bounds-checked like GetUL/GetLPS;
//   PeekFrame(stream)                                  the complete packet at the front of a byte stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/pworks.h"

namespace protocol {

class PacketBuilder {
 public:
  // Magic and version set, sender address 127.0.0.1 port 0, no payload.
  explicit PacketBuilder(uint32_t msgType, uint32_t seq = 0);
  PacketBuilder& Seq(uint32_t seq);
  PacketBuilder& From(const std::string& address, uint32_t port);
  PacketBuilder& UL(uint32_t value);
  PacketBuilder& LPS(const std::string& text);
  // Bytes appended to the payload as they are, for fields of no standard shape.
  PacketBuilder& Raw(std::span<const uint8_t> bytes);

  const pworks::TPacketHeader& Header() const { return header_; }
  const pworks::TPayload& Payload() const { return payload_; }
  // Header and payload as they go on the wire.
  std::vector<uint8_t> Bytes() const;
  void AppendTo(std::vector<uint8_t>& out) const;

 private:
  pworks::TPacketHeader header_;
  pworks::TPayload payload_;
};

class PacketReader {
 public:
  PacketReader(const pworks::TPacketHeader& header, std::span<const uint8_t> payload);
  // A field that does not fit in what is left yields 0 or "" (see GetUL / GetLPS).
  uint32_t UL();
  std::string LPS();
  uint32_t Cursor() const { return cursor_; }
  // Nothing more of the announced payload is left to read.
  bool AtEnd() const;

 private:
  pworks::TPacketHeader header_;
  std::span<const uint8_t> payload_;
  uint32_t cursor_ = 0;
};

struct Frame {
  pworks::TPacketHeader header;
  std::span<const uint8_t> payload;  // DataLength bytes, inside the stream given to PeekFrame
  size_t size = 0;                   // header and payload
};

// The packet at the front of `stream` when all of it has arrived; nothing while it is incomplete.
// The header is taken as it is: checking magic and DataLength bounds is the caller's business.
std::optional<Frame> PeekFrame(std::span<const uint8_t> stream);

}  // namespace protocol
