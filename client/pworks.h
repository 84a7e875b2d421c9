// pworks: the MRIM packet codec and the socket helpers.
// Builds and parses packets (a 44-byte header, then UL and LPS fields read with a bounds-checked cursor),
// moves whole byte counts over blocking sockets, and holds the name and address helpers.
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

// Whole-count send and receive. Socket -1 gives 0 at once; an error or the peer's end stops early.
int32_t SendAll(int sock, const void* bytes, int32_t count);
int32_t RecvAll(int sock, void* buffer, int32_t count);

void InitHeader(TPacketHeader& header, uint32_t seq, uint32_t msgType, const std::string& localAddress,
                uint32_t port);
void PutUL(TPacketHeader& header, TPayload& payload, uint32_t value);
void PutLPS(TPacketHeader& header, TPayload& payload, const std::string& text);

// Reads never pass min(DataLength, payload size); a field that does not fit yields 0 or "".
uint32_t GetUL(const TPacketHeader& header, std::span<const uint8_t> payload, uint32_t& cursor);
std::string GetLPS(const TPacketHeader& header, std::span<const uint8_t> payload, uint32_t& cursor);

// Sends header and payload as one buffer; returns the bytes sent.
int32_t SendPacket(int sock, const TPacketHeader& header, const TPayload* payload);
// The number of bytes SendPacket sends for this header and payload.
size_t PacketSize(const TPacketHeader& header, const TPayload* payload);
// Builds the bytes SendPacket would send, for callers that queue their own output.
void AppendPacket(std::vector<uint8_t>& out, const TPacketHeader& header, const TPayload* payload);
int32_t RecvHeader(int sock, TPacketHeader& header);
// -1 when DataLength is 0 (nothing allocated); otherwise the bytes received into a DataLength block.
int32_t RecvPayload(int sock, const TPacketHeader& header, TPayload& payload);

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port);
std::string GetLocalAddress();
std::string ResolveHost(const std::string& name);

}  // namespace pworks
