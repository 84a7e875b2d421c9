// Fuzz target: the decoder of stored messages (the payload of MRIM_CS_OFFLINE_MESSAGE_ACK: 8 bytes
// of UIDL, then an LPS with an RFC 822 style message), then the same payload through the component's
// dispatch, which raises the message and deletes it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/kestrix_harness.h"
#include "protocol/mrim.h"
#include "protocol/offline_message.h"
#include "protocol/packet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> payload(data, size);
  const protocol::TOfflineMessage m = protocol::DecodeOfflineMessage(payload);
  if (m.HasUIDL != (size >= 8)) fuzzsupport::Fail("the UIDL is there exactly when 8 bytes arrived");
  if (m.HasUIDL && std::memcmp(m.UIDL.data(), data, 8) != 0) fuzzsupport::Fail("the UIDL was changed");
  // Decoding and conversion never make a text longer than a few bytes per byte that arrived.
  if (m.From.size() > size || m.Text.size() > 4 * size) fuzzsupport::Fail("a text longer than its input");
  if (!m.Date.isNull() && m.Date.timeSpec() != Qt::UTC) fuzzsupport::Fail("a date not in UTC");

  fuzzsupport::Session session({});
  TKestrix& k = session.Kestrix();
  const pworks::TPacketHeader h = protocol::PacketBuilder(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK).Raw(payload).Header();
  KestrixDispatch::Dispatch(k, h, payload);
  if (!k.OfflineMessageDate().isNull()) fuzzsupport::Fail("the sending time outlived its handler");
  session.RunTimers();
  session.CheckInvariants(size);
  return 0;
}
