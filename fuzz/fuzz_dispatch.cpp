// Fuzz target: packets straight into TKestrix's dispatch. The input is a stream of packets (44-byte
// header, then payload); each header's DataLength is handed on as the peer claimed it, up to
// 0xFFFFFFFF, while the payload holds only the bytes that follow. So every handler sees hostile
// lengths and counts against short payloads.
#include <cstddef>
#include <cstdint>

#include "fuzz/kestrix_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Session session({});
  session.DispatchPackets({data, size});
  session.RunTimers();
  session.CheckInvariants(size);
  return 0;
}
