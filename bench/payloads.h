// Packets as the server sends them, built once per benchmark: the incoming flood, the large
// contact list, the greeting and login acknowledgements. The layouts follow the client's own codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

Bytes helloAck(uint32_t pingPeriodSeconds);
Bytes loginAck();
Bytes concat(const Bytes& a, const Bytes& b);

// `count` MRIM_CS_MESSAGE_ACK packets of 100 bytes each, ordinary messages (flags 0), ids 1..count.
// At 1.16 (version 0x00010010) the texts are UTF-16LE, as such a session carries them.
Bytes messageFlood(uint32_t count, bool v116 = false);
inline constexpr size_t kFloodPacketBytes = 100;

// One MRIM_CS_CONTACT_LIST2 with `groups` groups and `contacts` contacts; every even contact online.
Bytes contactList(uint32_t groups, uint32_t contacts);
inline constexpr const char* kGroupMask = "us";
inline constexpr const char* kContactMask = "uussuu";

// The recipient and text of every outgoing message, and the bytes each takes on the wire.
inline const std::string kOutgoingTo = "recipient@mail.ru";
inline const std::string kOutgoingText = "outgoing message text";
size_t outgoingPacketBytes();

}  // namespace bench
