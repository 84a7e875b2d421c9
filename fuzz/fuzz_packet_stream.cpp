// Fuzz target: arbitrary bytes as the server's side of a session connection, read by TKestrix's own
// ReadPacket through a real socket, the way the connection worker drives it: one read notification
// while bytes are waiting, until the stream ends or the component stops the connection.
#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/kestrix_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return -1;
  fuzzsupport::Session session({data, size});
  TKestrix& k = session.Kestrix();
  TClientSocket& worker = session.Worker();
  // Each notification consumes at least one byte or ends the connection, so this bound is never the
  // reason the loop stops.
  for (size_t round = 0; round <= size + 1; ++round) {
    if (worker.Terminated() || worker.FSocket.load() == -1) break;
    int waiting = 0;
    if (::ioctl(worker.FSocket.load(), FIONREAD, &waiting) != 0) waiting = 0;
    KestrixDispatch::ReadPacket(k, &worker);
    session.RunTimers();
    // The end of the stream gets one notification of its own, as the worker gives it.
    if (waiting == 0) break;
    if (round == size + 1) fuzzsupport::Fail("read notifications make no progress");
  }
  session.CheckInvariants(size);
  return 0;
}
