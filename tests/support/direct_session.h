// DirectSession: one TKestrix with no server, no worker thread and no event loop in between. inject()
// hands whole packets straight to the component's dispatch, as its read loop would; what the
// component sends leaves through its own send queue (no gap) into one end of a socket pair, and
// take() or expect<X>() return it. A new packet type's handler is tested in a few lines:
//   DirectSession s;
//   s.inject(packetOf(protocol::MessageAck{7, 0, "bob@kestrix.test", "hi", " ", {}}));
//   auto receipt = s.expect<protocol::MessageRecv>();
// The loopback Session (session.h) stays for what needs threads and sockets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "client/client.h"
#include "protocol/messages.h"
#include "tests/support/packets.h"

namespace testsupport {

class DirectSession {
 public:
  // Signed in: greeted and logged in as user@kestrix.test, with what that sent already taken.
  explicit DirectSession(bool signIn = true);
  ~DirectSession();
  DirectSession(const DirectSession&) = delete;
  DirectSession& operator=(const DirectSession&) = delete;

  TKestrix& kestrix() { return *m_kestrix; }
  // Dispatches every whole packet in `bytes`. A handler may destroy the component with
  // `delete &kestrix()`: then the rest is not dispatched, false is returned and the session no
  // longer holds it.
  bool inject(const Bytes& bytes);
  // The packets sent since the last take or expect.
  std::vector<ReceivedPacket> take();
  // The next packet sent, read as X: nothing (and a test failure) when none was sent, it is of
  // another type, or a field of it is cut short.
  template <typename X>
  std::optional<X> expect() {
    std::optional<ReceivedPacket> packet = next();
    if (!packet) {
      ADD_FAILURE() << "nothing was sent";
      return std::nullopt;
    }
    if (packet->header.MsgType != X::Type) {
      ADD_FAILURE() << "sent type 0x" << std::hex << packet->header.MsgType << ", expected 0x" << X::Type;
      return std::nullopt;
    }
    std::optional<X> read = packet->as<X>();
    if (!read) ADD_FAILURE() << "the sent packet does not read whole as its type";
    m_lastSeq = packet->header.Seq;
    return read;
  }
  // The header Seq of the packet expect returned last.
  uint32_t lastSeq() const { return m_lastSeq; }

 private:
  void drain();
  std::optional<ReceivedPacket> next();

  int m_peer = -1;  // the server's end of the socket pair
  Bytes m_stream;
  std::vector<ReceivedPacket> m_sent;
  uint32_t m_lastSeq = 0;
  std::unique_ptr<TKestrix> m_kestrix;
};

}  // namespace testsupport
