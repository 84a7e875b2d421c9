// The one outgoing queue of a session: packets leave in the order they were put in, at least `gap`
// milliseconds apart (0: no pacing). A packet that finds the queue empty and its predecessor gone
// long enough leaves at once; the others wait, and one single-shot timer sends the next when it is
// due. No timer runs while the queue is empty.
// Bound: at most MaxPackets packets or MaxBytes bytes wait; a packet past that is refused and never
// sent, like a failed send (the caller's bookkeeping has already counted it).
#pragma once

#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "client/precise_timer.h"
#include "protocol/pworks.h"

class SendQueue {
 public:
  using Sink = std::function<void(const pworks::TPacketHeader& header, const pworks::TPayload* payload)>;

  explicit SendQueue(Sink sink);
  ~SendQueue();
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // False when the packet was refused at the bound.
  bool Put(const pworks::TPacketHeader& header, const pworks::TPayload* payload, int gapMs);
  // Applies a new gap, also to the packet that waits at the front.
  void SetGap(int gapMs);
  // Forgets what waits and when the last packet left: a new session starts with an empty queue.
  void Clear();
  // Sends everything that waits at once, gap or not: the peer has ended its stream and the
  // connection closes next, so nothing gets a later turn.
  void Flush();
  size_t Waiting() const { return FItems.size(); }
  bool TimerActive() const;

  static constexpr size_t MaxPackets = 4096;
  static constexpr size_t MaxBytes = 8u * 1024u * 1024u;

 private:
  struct Item {
    pworks::TPacketHeader header;
    pworks::TPayload payload;
  };
  void SendNow(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  void SendDue();
  void ArmFor(int64_t waitNs);
  int64_t SinceLastNs() const;
  // Until the next packet may leave.
  int64_t WaitNs() const;

  Sink FSink;
  std::deque<Item> FItems;
  size_t FBytes = 0;
  int FGapMs = 0;
  QElapsedTimer FLastSend;  // invalid until the first packet of the session has left
  PreciseTimer FTimer;
};
