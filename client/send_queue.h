// The one outgoing queue of a session: packets leave in the order they were put in, at least `gap`
// milliseconds apart (0: no pacing). A packet that finds the queue empty and its predecessor gone
// long enough leaves at once; the others wait, and one single-shot timer sends the next when it is
// due. No timer runs while the queue is empty.
// Every packet put in gets exactly one outcome, reported as it is decided: sent, refused at the
// bound (at most MaxPackets packets or MaxBytes bytes wait), or dropped (the session ended, or a
// send failed and with it the connection). The report only records: it must not end the session or
// destroy the queue's owner.
#pragma once

#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "client/precise_timer.h"
#include "protocol/pworks.h"

enum class SendOutcome { Sent, Refused, Dropped };

class SendQueue {
 public:
  // True when the whole packet went out; false ends the session's sending.
  using Sink = std::function<bool(const pworks::TPacketHeader& header, const pworks::TPayload* payload)>;
  using Report = std::function<void(const pworks::TPacketHeader& header, SendOutcome outcome)>;

  explicit SendQueue(Sink sink, Report report = {});
  ~SendQueue();
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // False when the packet was refused at the bound.
  bool Put(const pworks::TPacketHeader& header, const pworks::TPayload* payload, int gapMs);
  // Applies a new gap, also to the packet that waits at the front.
  void SetGap(int gapMs);
  // Drops what waits (each reported) and forgets when the last packet left: a new session starts
  // with an empty queue.
  void Clear();
  // Sends everything that waits at once, gap or not: the peer has ended its stream and the
  // connection closes next, so nothing gets a later turn. Stops at the first failed send and drops
  // the rest, so no packet waits out its own send time-out on a connection that is gone.
  void Flush();
  // The peer answered a request of this type: if it was the last packet sent, the peer has read it,
  // so the next may leave at once instead of after the gap.
  void Answered(uint32_t requestType);
  size_t Waiting() const { return FItems.size(); }
  bool TimerActive() const;

  static constexpr size_t MaxPackets = 4096;
  static constexpr size_t MaxBytes = 8u * 1024u * 1024u;

 private:
  struct Item {
    pworks::TPacketHeader header;
    pworks::TPayload payload;
  };
  // False when the send failed; the packet's outcome is reported either way.
  bool SendNow(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  Item TakeFront();
  void DropWaiting();
  void Tell(const pworks::TPacketHeader& header, SendOutcome outcome) const;
  void SendDue();
  void ArmFor(int64_t waitNs);
  int64_t SinceLastNs() const;
  // Until the next packet may leave.
  int64_t WaitNs() const;

  Sink FSink;
  Report FReport;
  std::deque<Item> FItems;
  size_t FBytes = 0;
  int FGapMs = 0;
  QElapsedTimer FLastSend;  // invalid until the first packet of the session has left
  uint32_t FLastType = 0;
  PreciseTimer FTimer;
};
