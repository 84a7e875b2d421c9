// Session: one TKestrix wired to its own scripted loopback server, for tests that drive a session.
// Feed() sends bytes as the server and returns once the component has handled all of them (a
// mailbox-status marker follows them; the test's own OnMailBoxStatus still sees every other value).
// Take() returns the packets the client sent since the last Take (a marker packet queued behind the
// component's own ends the batch, so nothing still on its way or waiting for its turn is missed).
#pragma once

#include <cstdint>
#include <vector>

#include "client/client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/packets.h"

namespace testsupport {

// Packet type of the client-side marker; no server reads it.
inline constexpr uint32_t kClientMarker = 0x7F00;

class Session {
 public:
  Session();

  LoopbackServer server;
  TKestrix k;
  // Server-side index of the current connection.
  int conn = -1;

  // Connect() and wait for the worker's OnConnect and the server's accept. Signed in, the component
  // sends at once as after an accepted login, with no greeting or login exchanged; otherwise its
  // sends other than the greeting, the login and pings are held for a sign-in.
  bool open(bool signedIn = true);
  bool feed(const Bytes& bytes);
  std::vector<ReceivedPacket> take();
  // Disconnect() and wait for OnDisconnect.
  bool close();

 private:
  uint32_t m_markers = 0;
  size_t m_taken = 0;
};

// The payload as built by Packet(type).UL(..).LPS(..), for comparing what a client sent.
Bytes payloadOf(const Packet& packet);

}  // namespace testsupport
