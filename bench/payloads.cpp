#include "bench/payloads.h"

#include <cstdio>

#include "protocol/mrim.h"
#include "protocol/packet.h"

namespace bench {

using protocol::PacketBuilder;

Bytes HelloAck(uint32_t pingPeriodSeconds) {
  return PacketBuilder(mrim::MRIM_CS_HELLO_ACK).UL(pingPeriodSeconds).Bytes();
}

Bytes LoginAck() { return PacketBuilder(mrim::MRIM_CS_LOGIN_ACK).Bytes(); }

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Flood(uint32_t count) {
  Bytes out;
  out.reserve(static_cast<size_t>(count) * kFloodPacketBytes);
  char from[32];
  char text[32];
  for (uint32_t i = 1; i <= count; ++i) {
    std::snprintf(from, sizeof from, "user%05u@mail.ru", i % 100000);  // 17 bytes
    std::snprintf(text, sizeof text, "flood text #%06u", i % 1000000);  // 18 bytes
    PacketBuilder(mrim::MRIM_CS_MESSAGE_ACK, i).UL(i).UL(0).LPS(from).LPS(text).LPS(" ").AppendTo(out);
  }
  return out;
}

Bytes ContactList(uint32_t groups, uint32_t contacts) {
  PacketBuilder list(mrim::MRIM_CS_CONTACT_LIST2);
  list.UL(0).UL(groups).LPS(kGroupMask).LPS(kContactMask);
  char text[48];
  for (uint32_t g = 0; g < groups; ++g) {
    std::snprintf(text, sizeof text, "Group %02u", g);
    list.UL(0).LPS(text);
  }
  for (uint32_t c = 0; c < contacts; ++c) {
    list.UL(0).UL(c % groups);
    std::snprintf(text, sizeof text, "contact%05u@mail.ru", c);
    list.LPS(text);
    std::snprintf(text, sizeof text, "Nick %05u", c);
    list.LPS(text);
    list.UL(0).UL(c % 2 == 0 ? mrim::STATUS_ONLINE : mrim::STATUS_OFFLINE);
  }
  return list.Bytes();
}

size_t OutgoingPacketBytes() {
  return PacketBuilder(mrim::MRIM_CS_MESSAGE).UL(0).LPS(kOutgoingTo).LPS(kOutgoingText).LPS(" ").Bytes().size();
}

}  // namespace bench
