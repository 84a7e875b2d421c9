// Building packets as a server would send them, and splitting a client's bytes into packets, over
// the protocol's own builder, reader and framing (protocol/packet.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/packet.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Packet(type).seq(7).ul(1).lps("a"): a complete packet with a correct DataLength, handed as it is
// to whatever takes Bytes.
class Packet {
 public:
  explicit Packet(uint32_t msgType, uint32_t seq = 0) : m_builder(msgType, seq) {}
  Packet& seq(uint32_t seq);
  Packet& version(uint32_t version);
  Packet& ul(uint32_t value);
  Packet& lps(const std::string& text);
  Packet& raw(const Bytes& bytes);
  // For hostile headers: the header announces `length` bytes, whatever the fields built so far
  // take, and those fields follow it as they are.
  Packet& forceDataLength(uint32_t length);
  Bytes bytes() const;
  operator Bytes() const { return bytes(); }

 private:
  protocol::PacketBuilder m_builder;
  std::optional<uint32_t> m_forcedLength;
};

// The packet `fields` lays out (protocol/messages.h), whole; `version` selects the revision's layout.
template <typename X>
requires requires { X::Type; }
Bytes packetOf(const X& fields, uint32_t seq = 0, uint32_t version = mrim::PROTO_VERSION) {
  return protocol::Build(fields, seq, version).Bytes();
}

// Only the payload of packetOf, for comparing with what a client sent.
template <typename X>
requires requires { X::Type; }
Bytes payloadOf(const X& fields, uint32_t version = mrim::PROTO_VERSION) {
  const protocol::PacketBuilder builder = protocol::Build(fields, 0, version);
  return Bytes(builder.Payload().begin(), builder.Payload().end());
}

struct ReceivedPacket {
  pworks::TPacketHeader header;
  Bytes payload;
  Bytes raw;  // header and payload exactly as sent
  // The payload read as X, in the layout of the header's version: nothing when the packet is of
  // another type, a field is cut short or bytes are left after the last field.
  template <typename X>
  std::optional<X> as() const {
    if (header.MsgType != X::Type) return std::nullopt;
    protocol::PacketReader reader(header, payload);
    std::optional<X> read = X::Read(reader);
    if (!reader.AtEnd()) return std::nullopt;
    return read;
  }
  // Field readers over the payload, from `cursor` on; each read moves the cursor past its field.
  uint32_t cursor = 0;
  uint32_t ul();
  std::string lps();

 private:
  protocol::PacketReader readerAtCursor() const;
};

// Splits complete packets off the front of `stream`; an incomplete tail stays.
std::vector<ReceivedPacket> splitPackets(Bytes& stream);

Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace testsupport
