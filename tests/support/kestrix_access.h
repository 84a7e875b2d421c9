// Test access to TKestrix internals that no peer can reach or show (declared a friend in client.h).
#pragma once

#include <memory>
#include <span>

#include "client/client.h"
#include "protocol/packet.h"

struct KestrixTestAccess {
  // Hands one packet to the dispatch as the read loop does; false when a handler destroyed `k`.
  static bool dispatch(TKestrix& k, const pworks::TPacketHeader& h, std::span<const uint8_t> payload) {
    return k.DispatchGuarded(h, payload);
  }
  // As after an accepted login: sends are queued instead of held for the sign-in.
  static void markSignedIn(TKestrix& k) { k.FSession->FSignedIn = true; }
  // Makes `worker` the current connection without starting it, in a session of its own, as Connect
  // would: its socket is the caller's.
  static void attach(TKestrix& k, std::shared_ptr<TClientSocket> worker) {
    k.FSocket = std::move(worker);
    k.BeginSession();
  }
  // The worker's disconnect notification, as it arrives when the connection is over.
  static void disconnected(TKestrix& k) { k.SessionDisconnected(k.FSocket.get()); }
  static void redirectorRead(TKestrix& k, TObject* sender) { k.RedirectorRead(sender); }
  // Bytes received on the current connection and not yet dispatched.
  static size_t pending(const TKestrix& k) { return k.FSession->FInput.size() - k.FSession->FInputHead; }
  // An empty packet of the test's own, in its turn with the component's requests (see SendGap).
  static bool queue(TKestrix& k, uint32_t msgType, uint32_t seq) {
    return k.FQueue.Put(protocol::PacketBuilder(msgType, seq).Header(), nullptr, k.SendGap);
  }
  // SendGap as changed by the test, applied at once rather than at the next send.
  static void applySendGap(TKestrix& k) { k.FQueue.SetGap(k.SendGap); }
  static bool sendTimerRunning(const TKestrix& k) { return k.FQueue.TimerActive(); }
};
