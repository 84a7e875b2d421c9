// A component connected to a listener of the test's own on 127.0.0.1 and marked signed in, with
// the far end accepted and left to the test: to read slowly, never, or by hand.
#pragma once

#include "client/client.h"
#include "platform/unique_fd.h"

namespace testsupport {

class HandAcceptedPeer {
 public:
  // Points `k` at the listener, connects (taking its OnConnect) and accepts the connection.
  explicit HandAcceptedPeer(TKestrix& k);
  // False when the component did not connect or the accept failed.
  bool valid() const { return m_peer.valid(); }
  int fd() const { return m_peer.get(); }

 private:
  platform::UniqueFd m_listener;
  platform::UniqueFd m_peer;
};

}  // namespace testsupport
