// The one outgoing queue of a session: packets leave in the order they were put in, at least `gap`
// milliseconds apart (0: no pacing). A packet that finds the queue empty and its predecessor gone
// long enough leaves at once; the others wait, and one single-shot timer sends the next when it is
// due. No timer runs while the queue is empty.
// Three lanes share the gap, each in its own order: control (pings and stored-message deletions)
// leaves first; receipts and bulk (everything else) then take turns, so a ping is never stuck behind
// a burst, receipts are not held behind the user's burst, and the user's message is not held behind
// a flood of receipts. Bounds: bulk holds MaxPackets
// packets or MaxBytes bytes and refuses past that; receipts hold MaxReceipts and drop their oldest
// (counted); control holds MaxControl, far more than a session's stored messages.
// Every packet put in gets exactly one outcome, reported as it is decided: sent, refused at the
// bound, or dropped (the session ended, a send failed and with it the connection, or a newer
// receipt took its place). The report only records: it must not end the session or destroy the
// queue's owner.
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
  // `payload` is the packet's payload (null when it has none).
  using Report =
      std::function<void(const pworks::TPacketHeader& header, const pworks::TPayload* payload, SendOutcome outcome)>;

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
  // Drops the waiting packets of one type, each reported as dropped.
  void DropWaiting(uint32_t msgType);
  // Sends the control lane at once, gap or not: the session is about to be closed on purpose, and
  // a stored message whose deletion never left would come again at the next sign-in.
  void FlushControl();
  // The peer answered a request of this type: if it was the last packet sent, the peer has read it,
  // so the next may leave at once instead of after the gap.
  void Answered(uint32_t requestType);
  size_t Waiting() const { return FControl.size() + FReceipts.size() + FBulk.size(); }
  // Receipts dropped to make room for newer ones, since the queue was made.
  size_t ReceiptsDropped() const { return FReceiptsDropped; }
  bool TimerActive() const;

  static constexpr size_t MaxPackets = 4096;
  static constexpr size_t MaxBytes = 8u * 1024u * 1024u;
  static constexpr size_t MaxReceipts = 512;
  static constexpr size_t MaxControl = 65536;

 private:
  struct Item {
    pworks::TPacketHeader header;
    pworks::TPayload payload;
  };
  // False when the send failed; the packet's outcome is reported either way.
  bool SendNow(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  std::deque<Item>& LaneOf(uint32_t msgType);
  bool Empty() const { return Waiting() == 0; }
  // The next packet due, from the first lane that holds one.
  Item TakeNext();
  void DropWaiting();
  void Tell(const pworks::TPacketHeader& header, const pworks::TPayload* payload, SendOutcome outcome) const;
  void SendDue();
  void ArmFor(int64_t waitNs);
  int64_t SinceLastNs() const;
  // Until the next packet may leave.
  int64_t WaitNs() const;

  Sink FSink;
  Report FReport;
  std::deque<Item> FControl;
  std::deque<Item> FReceipts;
  std::deque<Item> FBulk;
  size_t FBytes = 0;  // of the bulk lane
  size_t FReceiptsDropped = 0;
  bool FReceiptTurn = true;  // when both wait, a receipt leaves next
  int FGapMs = 0;
  QElapsedTimer FLastSend;  // invalid until the first packet of the session has left
  uint32_t FLastType = 0;
  PreciseTimer FTimer;
};
