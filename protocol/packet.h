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
  // Starts from `header` as it is, with no payload.
  explicit PacketBuilder(const pworks::TPacketHeader& header);
  PacketBuilder& Seq(uint32_t seq);
  // The header's protocol version; it says which revision's layouts the payload follows.
  PacketBuilder& Version(uint32_t version);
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
  // A field that does not fit in what is left yields 0 or "" (see GetUL / GetLPS) and makes the
  // reader no longer Whole.
  uint32_t UL();
  std::string LPS();
  // `count` bytes as they are; none when fewer are left.
  std::vector<uint8_t> Raw(uint32_t count);
  // Whatever is left of the payload.
  std::vector<uint8_t> Rest();
  // True when at least `count` bytes are left; otherwise the reader is no longer Whole.
  bool Expect(uint32_t count);

  const pworks::TPacketHeader& Header() const { return header_; }
  uint32_t Cursor() const { return cursor_; }
  // Bytes of the announced payload that arrived and have not been read.
  uint32_t Left() const;
  // Nothing more of the announced payload is left to read.
  bool AtEnd() const;
  // Every field read so far was there in full.
  bool Whole() const { return whole_; }

 private:
  uint32_t Readable() const;

  pworks::TPacketHeader header_;
  std::span<const uint8_t> payload_;
  uint32_t cursor_ = 0;
  bool whole_ = true;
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
