/*
 * Drives one client component against a scripted server, pumping the event loop until each step
 * has visibly happened. Opening picks the connection that feed and take then work on and resets
 * the count of packets already taken. The waits put in a handler of their own, which passes events
 * on to the test's handler, and restore that one afterwards.
 */
#include "tests/support/session.h"

#include <memory>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"

namespace testsupport {

Session::Session() {
  k.Host = server.address();
  k.Port = server.port();
}

bool Session::open(bool signedIn) {
  conn = server.connectionCount();
  m_taken = 0;
  // Shared: the worker keeps its own copy of the handler, which may outlive a failed wait.
  auto connected = std::make_shared<bool>(false);
  const TNotifyEvent own = k.OnConnect;
  k.OnConnect = [connected, own](TObject* sender) {
    *connected = true;
    if (own) own(sender);
  };
  k.Connect();
  k.OnConnect = own;
  if (!pumpUntil([&] { return *connected; }) || !server.waitForConnection(conn)) return false;
  if (signedIn) KestrixTestAccess::markSignedIn(k);
  return true;
}

bool Session::feed(const Bytes& bytes) {
  // A new number for each call, so a marker left over from a feed that timed out is not mistaken
  // for this one.
  const uint32_t marker = 0xFEED0000u + m_markers++;
  bool seen = false;
  const TOnReasonULEvent own = k.OnMailBoxStatus;
  k.OnMailBoxStatus = [&seen, marker, own](TObject* sender, Cardinal value) {
    if (value == marker) {
      seen = true;
    } else if (own) {
      own(sender, value);
    }
  };
  server.send(concat({bytes, packetOf(protocol::MailboxStatus{marker})}), conn);
  const bool ok = pumpUntil([&] { return seen; });
  k.OnMailBoxStatus = own;
  return ok;
}

std::vector<ReceivedPacket> Session::take() {
  const uint32_t marker = m_markers++;
  bool closed = !k.Connected();
  if (!closed) {
    // Queued behind whatever the component has queued, so the batch is complete when it arrives.
    KestrixTestAccess::queue(k, kClientMarker, marker);
    // Asked again, since the connection may have gone down while the marker was being queued.
    closed = !k.Connected() || k.CurrentSocket()->Terminated();
  }
  std::vector<ReceivedPacket> batch;
  auto collect = [&](bool needMarker) {
    // Each try splits the whole stream again. With m_taken 2 and A, B, an old marker, C and this
    // marker received, A and B are skipped, C is the batch and m_taken becomes 3, as markers are
    // not counted.
    Bytes stream = server.received(conn);
    std::vector<ReceivedPacket> all = splitPackets(stream);
    batch.clear();
    size_t index = 0;
    for (ReceivedPacket& p : all) {
      if (p.header.MsgType == kClientMarker) {
        if (p.header.Seq == marker) {
          m_taken = index;
          return true;
        }
        continue;
      }
      if (index++ >= m_taken) batch.push_back(std::move(p));
    }
    if (!needMarker) m_taken = index;
    return !needMarker;
  };
  if (closed) {
    // No marker is waited for here: whatever arrived before the close and was not taken yet is the
    // batch.
    server.waitForPeerClose(conn);
    collect(false);
  } else {
    pumpUntil([&] { return collect(true); });
  }
  return batch;
}

bool Session::close() {
  bool down = false;
  const TNotifyEvent own = k.OnDisconnect;
  k.OnDisconnect = [&down, own](TObject* sender) {
    down = true;
    if (own) own(sender);
  };
  k.Disconnect();
  const bool ok = pumpUntil([&] { return down; });
  k.OnDisconnect = own;
  return ok;
}

Bytes payloadOf(const Packet& packet) {
  Bytes all = packet;
  return Bytes(all.begin() + mrim::HEADER_SIZE, all.end());
}

}  // namespace testsupport
