#include "tests/support/session.h"

#include <memory>

#include "protocol/mrim.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"

namespace testsupport {

Session::Session() {
  k.Host = server.Address();
  k.Port = server.Port();
}

bool Session::Open(bool signedIn) {
  conn = server.ConnectionCount();
  taken_ = 0;
  // Shared: the worker keeps its own copy of the handler, which may outlive a failed wait.
  auto connected = std::make_shared<bool>(false);
  const TNotifyEvent own = k.OnConnect;
  k.OnConnect = [connected, own](TObject* sender) {
    *connected = true;
    if (own) own(sender);
  };
  k.Connect();
  k.OnConnect = own;
  if (!PumpUntil([&] { return *connected; }) || !server.WaitForConnection(conn)) return false;
  if (signedIn) KestrixTestAccess::MarkSignedIn(k);
  return true;
}

bool Session::Feed(const Bytes& bytes) {
  const uint32_t marker = 0xFEED0000u + markers_++;
  bool seen = false;
  const TOnReasonULEvent own = k.OnMailBoxStatus;
  k.OnMailBoxStatus = [&seen, marker, own](TObject* sender, Cardinal value) {
    if (value == marker) {
      seen = true;
    } else if (own) {
      own(sender, value);
    }
  };
  server.Send(Concat({bytes, Packet(mrim::MRIM_CS_MAILBOX_STATUS).UL(marker)}), conn);
  const bool ok = PumpUntil([&] { return seen; });
  k.OnMailBoxStatus = own;
  return ok;
}

std::vector<ReceivedPacket> Session::Take() {
  const uint32_t marker = markers_++;
  bool closed = !k.Connected();
  if (!closed) {
    // Queued behind whatever the component has queued, so the batch is complete when it arrives.
    KestrixTestAccess::Queue(k, kClientMarker, marker);
    closed = !k.Connected() || k.CurrentSocket()->Terminated();
  }
  std::vector<ReceivedPacket> batch;
  auto collect = [&](bool needMarker) {
    Bytes stream = server.Received(conn);
    std::vector<ReceivedPacket> all = SplitPackets(stream);
    batch.clear();
    size_t index = 0;
    for (ReceivedPacket& p : all) {
      if (p.header.MsgType == kClientMarker) {
        if (p.header.Seq == marker) {
          taken_ = index;
          return true;
        }
        continue;
      }
      if (index++ >= taken_) batch.push_back(std::move(p));
    }
    if (!needMarker) taken_ = index;
    return !needMarker;
  };
  if (closed) {
    server.WaitForPeerClose(conn);
    collect(false);
  } else {
    PumpUntil([&] { return collect(true); });
  }
  return batch;
}

bool Session::Close() {
  bool down = false;
  const TNotifyEvent own = k.OnDisconnect;
  k.OnDisconnect = [&down, own](TObject* sender) {
    down = true;
    if (own) own(sender);
  };
  k.Disconnect();
  const bool ok = PumpUntil([&] { return down; });
  k.OnDisconnect = own;
  return ok;
}

Bytes PayloadOf(const Packet& packet) {
  Bytes all = packet;
  return Bytes(all.begin() + mrim::HEADER_SIZE, all.end());
}

}  // namespace testsupport
