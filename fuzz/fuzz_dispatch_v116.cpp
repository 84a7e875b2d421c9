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
  session.DispatchPackets({data, size}, mrim::PROTO_VERSION_1_16);
  session.RunTimers();
  session.CheckInvariants(size, k.UTF8Text ? 2 : 1);
  return 0;
}
