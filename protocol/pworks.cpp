// Packet header layout, the UL / LPS field codec and the "host:port" split.
#include "protocol/pworks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/str_to_int.h"
#include "protocol/mrim.h"

namespace pworks {

// Least significant byte first, whatever the host's byte order or the alignment of `at`:
// 0x0001000D is stored as 0D 00 01 00.
void StoreUL(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t LoadUL(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

std::array<uint8_t, 44> TPacketHeader::Encode() const {
  std::array<uint8_t, 44> b{};
  StoreUL(&b[0], Magic);
  StoreUL(&b[4], Version);
  StoreUL(&b[8], Seq);
  StoreUL(&b[12], MsgType);
  StoreUL(&b[16], DataLength);
  // The address is copied as four raw bytes, already in network order, while the numbers around it
  // go out little-endian.
  std::memcpy(&b[20], FromAddress.data(), 4);
  StoreUL(&b[24], FromPort);
  std::memcpy(&b[28], Reserved.data(), 16);
  return b;
}

TPacketHeader TPacketHeader::Decode(std::span<const uint8_t, 44> b) {
  TPacketHeader h;
  h.Magic = LoadUL(&b[0]);
  h.Version = LoadUL(&b[4]);
  h.Seq = LoadUL(&b[8]);
  h.MsgType = LoadUL(&b[12]);
  h.DataLength = LoadUL(&b[16]);
  std::memcpy(h.FromAddress.data(), &b[20], 4);
  h.FromPort = LoadUL(&b[24]);
  std::memcpy(h.Reserved.data(), &b[28], 16);
  return h;
}

void InitHeader(TPacketHeader& header, uint32_t seq, uint32_t msgType, const std::string& localAddress, uint32_t port) {
  // Starts from a default header, so whatever an earlier use left in fields not set here is
  // dropped.
  header = TPacketHeader{};
  header.Magic = mrim::CS_MAGIC;
  header.Version = mrim::PROTO_VERSION;
  header.Seq = seq;
  header.MsgType = msgType;
  header.FromPort = port;
  // inet_addr semantics: a text that is not an address gives the all-ones "no address" value.
  in_addr_t address = ::inet_addr(localAddress.c_str());
  std::memcpy(header.FromAddress.data(), &address, 4);
}

namespace {
// Grows the payload to `size` bytes. The first block is big enough for a typical request, so
// building one costs a single allocation rather than one per field.
void growPayload(TPayload& payload, size_t size) {
  constexpr size_t kFirstBlock = 128;
  // At least doubling keeps a long run of small fields from reallocating each time: with capacity
  // 128 and 132 bytes needed, 256 are reserved.
  if (payload.capacity() < size) payload.reserve(std::max({size, 2 * payload.capacity(), kFirstBlock}));
  payload.resize(size);
}
}  // namespace

void PutUL(TPacketHeader& header, TPayload& payload, uint32_t value) {
  // A DataLength of 0 means a new packet begins, so bytes left from an earlier one are dropped
  // while the buffer's capacity is kept.
  if (header.DataLength == 0) payload.clear();
  growPayload(payload, header.DataLength + 4u);
  StoreUL(payload.data() + header.DataLength, value);
  header.DataLength += 4;
}

// Writes a four-byte length, then the text with no terminator: "ab" on an empty payload becomes 02
// 00 00 00 61 62 and DataLength becomes 6.
void PutLPS(TPacketHeader& header, TPayload& payload, const std::string& text) {
  if (header.DataLength == 0) payload.clear();
  const auto n = static_cast<uint32_t>(text.size());
  growPayload(payload, static_cast<size_t>(header.DataLength) + 4u + n);
  StoreUL(payload.data() + header.DataLength, n);
  if (n > 0) std::memcpy(payload.data() + header.DataLength + 4, text.data(), n);
  header.DataLength += 4 + n;
}

namespace {
// The limit for reads is the smaller of what the header announces and what the buffer holds, so
// neither a short buffer nor surplus bytes after the payload are read as fields.
uint32_t readableLength(const TPacketHeader& header, std::span<const uint8_t> payload) {
  return payload.size() < header.DataLength ? static_cast<uint32_t>(payload.size()) : header.DataLength;
}
}  // namespace

uint32_t GetUL(const TPacketHeader& header, std::span<const uint8_t> payload, uint32_t& cursor) {
  const uint32_t length = readableLength(header, payload);
  // The cursor is compared first because the unsigned subtraction would wrap if it lay past the
  // end. A failed read leaves the cursor where it was, and its 0 looks the same as a stored zero.
  if (cursor > length || length - cursor < 4) return 0;
  const uint32_t value = LoadUL(payload.data() + cursor);
  cursor += 4;
  return value;
}

std::string GetLPS(const TPacketHeader& header, std::span<const uint8_t> payload, uint32_t& cursor) {
  const uint32_t n = GetUL(header, payload, cursor);
  if (n == 0) return {};
  const uint32_t length = readableLength(header, payload);
  // The length has been consumed by now and stays consumed. If it says 10 with 3 bytes left, the
  // result is empty and the cursor rests on those 3 bytes.
  if (cursor > length || n > length - cursor) return {};
  std::string text(reinterpret_cast<const char*>(payload.data() + cursor), n);
  cursor += n;
  return text;
}

namespace {
// Payload bytes that go out: DataLength of them, never more than the buffer holds.
size_t payloadBytesSent(const TPacketHeader& header, const TPayload* payload) {
  if (header.DataLength == 0 || !payload) return 0;
  return payload->size() < header.DataLength ? payload->size() : header.DataLength;
}
}  // namespace

// Shares its byte count with AppendPacket, so a buffer reserved to this size holds the packet
// without growing.
size_t PacketSize(const TPacketHeader& header, const TPayload* payload) {
  return mrim::HEADER_SIZE + payloadBytesSent(header, payload);
}

void AppendPacket(std::vector<uint8_t>& out, const TPacketHeader& header, const TPayload* payload) {
  const auto bytes = header.Encode();
  out.insert(out.end(), bytes.begin(), bytes.end());
  const size_t n = payloadBytesSent(header, payload);
  if (n > 0) out.insert(out.end(), payload->begin(), payload->begin() + static_cast<std::ptrdiff_t>(n));
}

// Splits at the first colon. Without one, host becomes empty and the whole text is parsed as the
// port, so the result is false. Both outputs are written even then, so callers must look at the
// result before using them.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
  const size_t colon = text.find(':');
  host = colon == std::string::npos ? std::string() : text.substr(0, colon);
  const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
  int stop = 0;
  const int64_t value = platform::Val(portText, stop);
  // Keeps the low 16 bits only: a parsed value of 65616 gives port 80.
  port = static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFF);
  return !host.empty() && stop != 0;
}

}  // namespace pworks
