// Shared set-up for the fuzz targets that drive TKestrix: one Qt application object for the whole
// process, a component whose every event is assigned (several call back into the component, as the
// desktop program does), and a socketpair that stands in for the server's side of the connection.
// The server end is shut down after the input has been written: reads see the end of the stream,
// and every send fails at once instead of filling a buffer that nobody drains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "client/client.h"

namespace fuzzsupport {

// Creates the QCoreApplication once; call from LLVMFuzzerInitialize.
void InitQt();

// Stops the run with a report: an invariant of the component did not hold.
[[noreturn]] void Fail(const char* what);

class Session {
 public:
  // `serverBytes` is queued on the socket as the server's side before anything is read.
  explicit Session(std::span<const uint8_t> serverBytes);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  TKestrix& Kestrix() { return *FKestrix; }
  TClientSocket& Worker() { return *FWorker; }
  // Events raised so far, and the most bytes any one string argument carried.
  uint64_t Events() const { return FEvents; }
  size_t LongestText() const { return FLongest; }
  // Runs what the event loop has queued (typing and ping timers), a bounded number of rounds.
  void RunTimers();
  // Hands each packet of `input` (a 44-byte header, then as much of its payload as follows) to the
  // component's dispatch, DataLength as the peer claimed it, and runs the timers while a typing
  // notice waits; with `version`, every header says that revision.
  void DispatchPackets(std::span<const uint8_t> input, std::optional<uint32_t> version = std::nullopt);
  // Checks what must hold after any input: bounded lists, no timer that spins.
  // `textGrowth`: how many times its input bytes a converted text may take.
  void CheckInvariants(size_t inputSize, size_t textGrowth = 1) const;

 private:
  void Seen(size_t textBytes);
  void AssignEvents();

  std::shared_ptr<TClientSocket> FWorker;
  std::unique_ptr<TKestrix> FKestrix;
  uint64_t FEvents = 0;
  size_t FLongest = 0;
};

}  // namespace fuzzsupport

// Reaches the component's private read and dispatch paths (declared a friend in client/client.h).
struct KestrixDispatch {
  static void Dispatch(TKestrix& k, const pworks::TPacketHeader& h, std::span<const uint8_t> p) { k.Dispatch(h, p); }
  static void ReadPacket(TKestrix& k, TObject* sender) { k.ReadPacket(sender); }
  static void RedirectorRead(TKestrix& k, TObject* sender) { k.RedirectorRead(sender); }
  static void Attach(TKestrix& k, std::shared_ptr<TClientSocket> worker) {
    k.FSocket = std::move(worker);
    k.BeginSession();
  }
};
