/*
 * Paces outgoing packets: Put hands a packet straight to the sink or parks it in a lane, and
 * SendDue, run by the timer, later moves one packet at a time through TakeNext and SendNow.
 * SendNow restarts the clock against which WaitNs measures the gap. The timer must be armed while
 * anything waits: Put arms it when a packet enters an empty queue, SendDue arms it again while
 * more remain, and the dropping and flushing paths stop it once nothing is left.
 */
#include "client/send_queue.h"

#include <cstdint>

#include "client/logging.h"
#include "protocol/mrim.h"

// A millisecond timer of the event loop fires up to a millisecond late, and a burst would add that up
// packet by packet: 5 % at a gap of 10 ms.
SendQueue::SendQueue(Sink sink, Report report)
    : FSink(std::move(sink)), FReport(std::move(report)), FTimer([this] { SendDue(); }) {}

SendQueue::~SendQueue() = default;

bool SendQueue::TimerActive() const { return FTimer.IsActive(); }

// With no valid last send the maximum stands for "long ago", so WaitNs gives 0 whatever the gap.
int64_t SendQueue::SinceLastNs() const { return FLastSend.isValid() ? FLastSend.nsecsElapsed() : INT64_MAX; }

int64_t SendQueue::WaitNs() const {
  // Widened before multiplying, as an int would overflow above 2147 ms. A 10 ms gap with 4 ms
  // elapsed leaves 6000000 ns.
  const int64_t gapNs = int64_t{FGapMs} * 1000000;
  const int64_t since = SinceLastNs();
  return since >= gapNs ? 0 : gapNs - since;
}

void SendQueue::Tell(const pworks::TPacketHeader& header, const pworks::TPayload* payload, SendOutcome outcome) const {
  if (FReport) FReport(header, payload, outcome);
}

void SendQueue::SetGap(int gapMs) {
  const int gap = gapMs > 0 ? gapMs : 0;
  if (gap == FGapMs) return;
  FGapMs = gap;
  // A changed gap applies to the packet at the front too.
  if (!Empty()) ArmFor(WaitNs());
}

std::deque<SendQueue::Item>& SendQueue::LaneOf(uint32_t msgType) {
  switch (msgType) {
    case mrim::MRIM_CS_PING:
    case mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE: return FControl;
    case mrim::MRIM_CS_MESSAGE_RECV: return FReceipts;
    default: return FBulk;
  }
}

// True means not refused: a direct send that fails also returns true, and only the report tells of
// it.
bool SendQueue::Put(const pworks::TPacketHeader& header, const pworks::TPayload* payload, int gapMs) {
  SetGap(gapMs);
  std::deque<Item>& lane = LaneOf(header.MsgType);
  const size_t size = pworks::PacketSize(header, payload);
  if (Empty()) {
    const int64_t wait = WaitNs();
    if (wait == 0) {
      // A direct send uses up its lane's turn, just as one from TakeNext does.
      if (&lane != &FControl) FReceiptTurn = &lane == &FBulk;
      SendNow(header, payload);
      return true;
    }
    ArmFor(wait);
  } else if (&lane == &FReceipts && lane.size() >= MaxReceipts) {
    const Item oldest = std::move(lane.front());
    lane.pop_front();
    ++FReceiptsDropped;
    Tell(oldest.header, &oldest.payload, SendOutcome::Dropped);
  } else if ((&lane == &FBulk && (lane.size() >= MaxPackets || FBytes + size > MaxBytes)) ||
             (&lane == &FControl && lane.size() >= MaxControl)) {
    qCWarning(lcSend, "packet type 0x%04x seq %u refused: %zu packets, %zu bytes already waiting", header.MsgType,
              header.Seq, lane.size(), FBytes);
    Tell(header, payload, SendOutcome::Refused);
    return false;
  }
  // The payload is copied because the packet outlives this call; a null one is stored as empty.
  lane.push_back({header, payload ? *payload : pworks::TPayload()});
  if (&lane == &FBulk) FBytes += size;
  return true;
}

// The queue must not be empty, since with three empty lanes this would read the front of an empty
// bulk lane. With R1, R2 and B1, B2 waiting and the receipts' turn, the order is R1, B1, R2, B2.
SendQueue::Item SendQueue::TakeNext() {
  // Receipts and bulk take turns while both wait: a burst of either never holds up the other.
  std::deque<Item>* lane = &FControl;
  if (FControl.empty()) {
    if (FReceipts.empty())
      lane = &FBulk;
    else if (FBulk.empty())
      lane = &FReceipts;
    else
      lane = FReceiptTurn ? &FReceipts : &FBulk;
  }
  if (lane != &FControl) FReceiptTurn = lane == &FBulk;
  std::deque<Item>& chosen = *lane;
  Item item = std::move(chosen.front());
  chosen.pop_front();
  if (&chosen == &FBulk) FBytes -= pworks::PacketSize(item.header, &item.payload);
  return item;
}

void SendQueue::DropWaiting() {
  FTimer.Stop();
  while (!Empty()) {
    const Item item = TakeNext();
    Tell(item.header, &item.payload, SendOutcome::Dropped);
  }
}

void SendQueue::Clear() {
  DropWaiting();
  FLastSend.invalidate();
}

// One lane is enough to search, as LaneOf maps a type to a single lane; the packets kept stay in
// order.
void SendQueue::DropWaiting(uint32_t msgType) {
  std::deque<Item>& lane = LaneOf(msgType);
  std::deque<Item> kept;
  for (Item& item : lane) {
    if (item.header.MsgType == msgType) {
      if (&lane == &FBulk) FBytes -= pworks::PacketSize(item.header, &item.payload);
      Tell(item.header, &item.payload, SendOutcome::Dropped);
    } else {
      kept.push_back(std::move(item));
    }
  }
  lane.swap(kept);
  if (Empty()) FTimer.Stop();
}

void SendQueue::FlushControl() {
  while (!FControl.empty()) {
    const Item item = std::move(FControl.front());
    FControl.pop_front();
    if (!SendNow(item.header, &item.payload)) {
      DropWaiting();
      return;
    }
  }
  if (Empty()) FTimer.Stop();
}

void SendQueue::Flush() {
  FTimer.Stop();
  while (!Empty()) {
    const Item item = TakeNext();
    if (!SendNow(item.header, &item.payload)) break;
  }
  DropWaiting();
}

void SendQueue::Answered(uint32_t requestType) {
  if (!FLastSend.isValid() || FLastType != requestType) return;
  // Makes WaitNs return 0, so a later Put into an empty queue also sends at once.
  FLastSend.invalidate();
  if (!Empty()) ArmFor(0);
}

bool SendQueue::SendNow(const pworks::TPacketHeader& header, const pworks::TPayload* payload) {
  // Started before the sink runs: if the sink leads to Clear, the clock stays invalid afterwards.
  FLastSend.start();
  FLastType = header.MsgType;
  const bool sent = FSink(header, payload);
  Tell(header, payload, sent ? SendOutcome::Sent : SendOutcome::Dropped);
  return sent;
}

void SendQueue::ArmFor(int64_t waitNs) { FTimer.Start(waitNs); }

void SendQueue::SendDue() {
  if (Empty()) return;
  // The timer can fire too early, because FlushControl restarts the clock without arming the timer
  // again for the other lanes.
  if (const int64_t wait = WaitNs(); wait > 0) {
    ArmFor(wait);
    return;
  }
  // Taken off first: the sink may end the session, and with it clear the queue.
  const Item item = TakeNext();
  if (!SendNow(item.header, &item.payload)) {
    // The connection is ending: what waits would only fail in turn.
    DropWaiting();
    return;
  }
  if (!Empty()) ArmFor(WaitNs());
}
