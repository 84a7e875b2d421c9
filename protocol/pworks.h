// pworks: the MRIM packet codec.
// Builds and parses packets (a 44-byte header, then UL and LPS fields read with a bounds-checked cursor)
// and takes "host:port" texts apart. Sending and receiving over sockets is in client/pworks_net.h.
// The routines keep no state: header, payload and cursor belong to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pworks {

using TPayload = std::vector<uint8_t>;

struct TPacketHeader {
  uint32_t Magic = 0;
  uint32_t Version = 0;
  uint32_t Seq = 0;
  uint32_t MsgType = 0;
  uint32_t DataLength = 0;
  std::array<uint8_t, 4> FromAddress{};  // IPv4 octets in dotted order
  uint32_t FromPort = 0;                 // plain little-endian, not network order
  std::array<uint8_t, 16> Reserved{};

  std::array<uint8_t, 44> Encode() const;
  static TPacketHeader Decode(std::span<const uint8_t, 44> bytes);
};

// Little-endian helpers for code that lays out bytes by hand.
void StoreUL(uint8_t* at, uint32_t value);
uint32_t LoadUL(const uint8_t* at);

void InitHeader(TPacketHeader& header, uint32_t seq, uint32_t msgType, const std::string& localAddress, uint32_t port);
void PutUL(TPacketHeader& header, TPayload& payload, uint32_t value);
void PutLPS(TPacketHeader& header, TPayload& payload, const std::string& text);

// Reads never pass min(DataLength, payload size); a field that does not fit yields 0 or "".
uint32_t GetUL(const TPacketHeader& header, std::span<const uint8_t> payload, uint32_t& cursor);
std::string GetLPS(const TPacketHeader& header, std::span<const uint8_t> payload, uint32_t& cursor);

// The number of bytes a packet with this header and payload takes on the wire.
size_t PacketSize(const TPacketHeader& header, const TPayload* payload);
// Appends the bytes of the packet as they go on the wire: the header, then DataLength payload bytes.
void AppendPacket(std::vector<uint8_t>& out, const TPacketHeader& header, const TPayload* payload);

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port);

}  // namespace pworks
