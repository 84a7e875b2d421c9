#include "bench/payloads.h"

#include <cstdio>

#include "protocol/mrim.h"
#include "protocol/pworks.h"

namespace bench {
namespace {

void append(Bytes& out, const pworks::TPacketHeader& h, const pworks::TPayload* p) { pworks::AppendPacket(out, h, p); }

pworks::TPacketHeader header(uint32_t type, uint32_t seq = 0) {
  pworks::TPacketHeader h;
  pworks::InitHeader(h, seq, type, "127.0.0.1", 0);
  return h;
}

}  // namespace

Bytes HelloAck(uint32_t pingPeriodSeconds) {
  auto h = header(mrim::MRIM_CS_HELLO_ACK);
  pworks::TPayload p;
  pworks::PutUL(h, p, pingPeriodSeconds);
  Bytes out;
  append(out, h, &p);
  return out;
}

Bytes LoginAck() {
  Bytes out;
  append(out, header(mrim::MRIM_CS_LOGIN_ACK), nullptr);
  return out;
}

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
    auto h = header(mrim::MRIM_CS_MESSAGE_ACK, i);
    pworks::TPayload p;
    pworks::PutUL(h, p, i);
    pworks::PutUL(h, p, 0);
    pworks::PutLPS(h, p, from);
    pworks::PutLPS(h, p, text);
    pworks::PutLPS(h, p, " ");
    append(out, h, &p);
  }
  return out;
}

Bytes ContactList(uint32_t groups, uint32_t contacts) {
  auto h = header(mrim::MRIM_CS_CONTACT_LIST2);
  pworks::TPayload p;
  p.reserve(static_cast<size_t>(contacts) * 64 + groups * 32 + 64);
  pworks::PutUL(h, p, 0);
  pworks::PutUL(h, p, groups);
  pworks::PutLPS(h, p, kGroupMask);
  pworks::PutLPS(h, p, kContactMask);
  char text[48];
  for (uint32_t g = 0; g < groups; ++g) {
    std::snprintf(text, sizeof text, "Group %02u", g);
    pworks::PutUL(h, p, 0);
    pworks::PutLPS(h, p, text);
  }
  for (uint32_t c = 0; c < contacts; ++c) {
    pworks::PutUL(h, p, 0);
    pworks::PutUL(h, p, c % groups);
    std::snprintf(text, sizeof text, "contact%05u@mail.ru", c);
    pworks::PutLPS(h, p, text);
    std::snprintf(text, sizeof text, "Nick %05u", c);
    pworks::PutLPS(h, p, text);
    pworks::PutUL(h, p, 0);
    pworks::PutUL(h, p, c % 2 == 0 ? mrim::STATUS_ONLINE : mrim::STATUS_OFFLINE);
  }
  Bytes out;
  append(out, h, &p);
  return out;
}

size_t OutgoingPacketBytes() { return mrim::HEADER_SIZE + 4 + 4 + kOutgoingTo.size() + 4 + kOutgoingText.size() + 4 + 1; }

}  // namespace bench
