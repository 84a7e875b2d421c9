// What one session of TKestrix knows and the next must not: made by Connect, dropped when the
// session's OnDisconnect is due. Between sessions an empty one stands in, so the lists read empty.
#pragma once

#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "client/lists.h"
#include "protocol/mrim.h"
#include "protocol/pworks.h"

struct TSessionState {
  TSessionState() = default;
  explicit TSessionState(uint32_t version) : FVersion(version) {}

  // The revision of the connection's header, fixed when the session is made.
  uint32_t FVersion = mrim::PROTO_VERSION;
  // The login has gone out: status changes may be sent. Accepted: sends are queued, not held.
  bool FLoginSent = false;
  bool FSignedIn = false;
  struct THeldPacket {
    pworks::TPacketHeader header;
    pworks::TPayload payload;
  };
  // Sends made before the login was accepted, sent right after it.
  std::deque<THeldPacket> FHeld;
  // User messages handed to the queue whose outcome is not known yet, oldest first.
  std::deque<TItemID> FUnsent;
  // Messages that went out and wait for their delivery status.
  TIDManager FIDList;
  // Contact and group requests waiting for their answer.
  TContactManager FModifyContactList;
  TContactManager FAddContactList;
  // While OnContact runs: the contact's index and server flags.
  uint32_t FContactIndex = 0;
  uint32_t FContactServerFlags = 0;
  // Bytes received and not yet dispatched.
  std::vector<uint8_t> FInput;
  size_t FInputHead = 0;
  // Bytes of whole packets taken from the buffer: with FPartialStart, tells which packet is the
  // incomplete one, so its deadline is kept while more of it arrives.
  uint64_t FDispatchedBytes = 0;
  std::optional<uint64_t> FPartialStart;
  QElapsedTimer FPartialClock;
};
