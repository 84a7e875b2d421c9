// Stored messages as servers hand them over at sign-in (MRIM_CS_OFFLINE_MESSAGE_ACK): 8 bytes of
// UIDL, then an LPS holding an RFC 822 style message: header lines, an empty line, the body.
// Decoding takes what can be read. A part that is missing or unreadable stays empty (flags 0, date
// null), so a malformed message still yields its UIDL and can be deleted on the server.
#pragma once

#include <QDateTime>
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace protocol {

struct TOfflineMessage {
  bool HasUIDL = false;           // the 8 bytes arrived
  std::array<uint8_t, 8> UIDL{};  // opaque; sent back unchanged to delete the message
  std::string From;               // the sender's address
  QDateTime Date;                 // when it was sent, UTC; null when absent or unreadable
  uint32_t Flags = 0;             // X-MRIM-Flags
  std::string Text;               // the first text/plain part, in code page 1251 ('?' for what it lacks)
  std::string Utf8Text;           // the same part in UTF-8, every character kept
};

// `payload` is the packet's payload as far as it arrived (at most DataLength bytes).
TOfflineMessage DecodeOfflineMessage(std::span<const uint8_t> payload);

}  // namespace protocol
