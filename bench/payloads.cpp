/*
 * Builds the benchmarks' packets with the same protocol::Build the client uses, so sizes and
 * layouts come from the codec itself. The texts are generated from counters with zero padding,
 * which keeps packets of one kind equally long and the output the same on each run.
 */
#include "bench/payloads.h"

#include <cstdio>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "protocol/text_codec.h"

namespace bench {

using protocol::PacketBuilder;

Bytes helloAck(uint32_t pingPeriodSeconds) { return protocol::Build(protocol::HelloAck{pingPeriodSeconds}).Bytes(); }

Bytes loginAck() { return PacketBuilder(mrim::MRIM_CS_LOGIN_ACK).Bytes(); }

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes messageFlood(uint32_t count, bool v116) {
  Bytes out;
  // Exact for the 8-bit form. In UTF-16LE the 18-byte text becomes 36 bytes, so a 1.16 flood
  // outgrows this and the vector reallocates.
  out.reserve(static_cast<size_t>(count) * kFloodPacketBytes);
  char from[32];
  char text[32];
  protocol::MessageAck message;
  message.rtf = " ";
  for (uint32_t i = 1; i <= count; ++i) {
    // The remainder holds the number to five digits and the packet to its fixed length: 100001
    // gives user00001, while msgId keeps the full count.
    std::snprintf(from, sizeof from, "user%05u@mail.ru", i % 100000);   // 17 bytes
    std::snprintf(text, sizeof text, "flood text #%06u", i % 1000000);  // 18 bytes
    message.msgId = i;
    message.from = from;
    message.text = v116 ? protocol::utf8ToUtf16le(text) : std::string(text);
    protocol::Build(message, i, v116 ? mrim::PROTO_VERSION_1_16 : mrim::PROTO_VERSION).AppendTo(out);
  }
  return out;
}

Bytes contactList(uint32_t groups, uint32_t contacts) {
  protocol::ContactList2 list;
  list.groupMask = kGroupMask;
  list.contactMask = kContactMask;
  char text[48];
  for (uint32_t g = 0; g < groups; ++g) {
    std::snprintf(text, sizeof text, "Group %02u", g);
    list.groups.push_back({0, text, {}});
  }
  for (uint32_t c = 0; c < contacts; ++c) {
    protocol::ContactList2::Contact contact;
    // Deals contacts out in turn: with 3 groups, contact 7 lands in group 1. groups must not be
    // zero when there are contacts.
    contact.group = c % groups;
    std::snprintf(text, sizeof text, "contact%05u@mail.ru", c);
    contact.email = text;
    std::snprintf(text, sizeof text, "Nick %05u", c);
    contact.nick = text;
    contact.status = c % 2 == 0 ? mrim::STATUS_ONLINE : mrim::STATUS_OFFLINE;
    list.contacts.push_back(std::move(contact));
  }
  return protocol::Build(list).Bytes();
}

size_t outgoingPacketBytes() {
  return protocol::Build(protocol::Message{0, kOutgoingTo, kOutgoingText, " "}).Bytes().size();
}

}  // namespace bench
