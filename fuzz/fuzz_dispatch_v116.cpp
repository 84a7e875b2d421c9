// Fuzz target: packets of a 1.16 session straight into TKestrix's dispatch, as fuzz_dispatch does,
// with every header's revision set to 1.16 so that each handler reads its later layout (typed
// statuses, the longer contact mask, UTF-16LE texts). Even-sized inputs run with UTF8Text on.
#include <cstddef>
#include <cstdint>

#include "fuzz/kestrix_harness.h"
#include "protocol/mrim.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Session session({});
  TKestrix& k = session.Kestrix();
  k.ProtocolVersion = 16;
  k.UTF8Text = size % 2 == 0;
  size_t at = 0;
  while (size - at >= mrim::HEADER_SIZE) {
    auto h = pworks::TPacketHeader::Decode(std::span<const uint8_t, 44>(data + at, 44));
    h.Version = mrim::PROTO_VERSION_1_16;
    at += mrim::HEADER_SIZE;
    const size_t present = h.DataLength < size - at ? h.DataLength : size - at;
    KestrixDispatch::Dispatch(k, h, std::span<const uint8_t>(data + at, present));
    at += present;
    if (k.PrintList().HasItems()) session.RunTimers();
  }
  session.RunTimers();
  session.CheckInvariants(size, k.UTF8Text ? 2 : 1);
  return 0;
}
