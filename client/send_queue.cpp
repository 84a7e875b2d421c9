#include "client/send_queue.h"

#include <QTimer>
#include <climits>

#include "client/logging.h"

SendQueue::SendQueue(Sink sink) : FSink(std::move(sink)), FTimer(std::make_unique<QTimer>()) {
  FTimer->setSingleShot(true);
  // A coarse timer may fire up to 5 % late, and a burst would add that up packet by packet.
  FTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { SendDue(); });
}

SendQueue::~SendQueue() = default;

bool SendQueue::TimerActive() const { return FTimer->isActive(); }

int64_t SendQueue::SinceLastNs() const { return FLastSend.isValid() ? FLastSend.nsecsElapsed() : INT64_MAX; }

int64_t SendQueue::WaitNs() const {
  const int64_t gapNs = int64_t{FGapMs} * 1000000;
  const int64_t since = SinceLastNs();
  return since >= gapNs ? 0 : gapNs - since;
}

void SendQueue::SetGap(int gapMs) {
  const int gap = gapMs > 0 ? gapMs : 0;
  if (gap == FGapMs) return;
  FGapMs = gap;
  // A changed gap applies to the packet at the front too.
  if (!FItems.empty()) ArmFor(WaitNs());
}

bool SendQueue::Put(const pworks::TPacketHeader& header, const pworks::TPayload* payload, int gapMs) {
  SetGap(gapMs);
  if (FItems.empty()) {
    const int64_t wait = WaitNs();
    if (wait == 0) {
      SendNow(header, payload);
      return true;
    }
    ArmFor(wait);
  } else if (FItems.size() >= MaxPackets || FBytes + pworks::PacketSize(header, payload) > MaxBytes) {
    qCInfo(lcSend, "packet type 0x%04x refused: %zu packets, %zu bytes already waiting", header.MsgType, FItems.size(),
           FBytes);
    return false;
  }
  FItems.push_back({header, payload ? *payload : pworks::TPayload()});
  FBytes += pworks::PacketSize(FItems.back().header, &FItems.back().payload);
  return true;
}

void SendQueue::Clear() {
  FItems.clear();
  FBytes = 0;
  FTimer->stop();
  FLastSend.invalidate();
}

void SendQueue::Flush() {
  FTimer->stop();
  while (!FItems.empty()) {
    // Taken off first, as in SendDue.
    Item item = std::move(FItems.front());
    FItems.pop_front();
    FBytes -= pworks::PacketSize(item.header, &item.payload);
    SendNow(item.header, &item.payload);
  }
}

void SendQueue::SendNow(const pworks::TPacketHeader& header, const pworks::TPayload* payload) {
  FLastSend.start();
  FSink(header, payload);
}

void SendQueue::ArmFor(int64_t waitNs) {
  // Rounded up: a timer never fires before the gap has passed.
  const int64_t ms = (waitNs + 999999) / 1000000;
  FTimer->start(static_cast<int>(ms < INT_MAX ? ms : INT_MAX));
}

void SendQueue::SendDue() {
  if (FItems.empty()) return;
  if (const int64_t wait = WaitNs(); wait > 0) {
    ArmFor(wait);
    return;
  }
  // Taken off first: the sink may end the session, and with it clear the queue.
  Item item = std::move(FItems.front());
  FItems.pop_front();
  FBytes -= pworks::PacketSize(item.header, &item.payload);
  SendNow(item.header, &item.payload);
  if (!FItems.empty()) ArmFor(WaitNs());
}
