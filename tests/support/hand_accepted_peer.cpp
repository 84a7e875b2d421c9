/*
 * Connects a component to a loopback listener and accepts only afterwards, which works because the
 * kernel completes the handshake for a listening socket by itself.
 */
#include "tests/support/hand_accepted_peer.h"

#include <sys/socket.h>

#include "platform/loopback_listen.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/pump.h"

namespace testsupport {

HandAcceptedPeer::HandAcceptedPeer(TKestrix& k) {
  uint16_t port = 0;
  m_listener = platform::listenOnLoopback(port);
  if (!m_listener.valid()) return;
  k.Host = "127.0.0.1";
  k.Port = port;
  bool connected = false;
  k.OnConnect = [&connected](TObject*) { connected = true; };
  k.Connect();
  const bool ok = pumpUntil([&] { return connected; });
  // The handler refers to the local `connected`, so it is removed before either return.
  k.OnConnect = nullptr;
  if (!ok) return;
  KestrixTestAccess::markSignedIn(k);
  m_peer = platform::UniqueFd(::accept(m_listener.get(), nullptr, nullptr));
}

}  // namespace testsupport
