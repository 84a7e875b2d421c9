// A raw TCP client for tests that play a misbehaving or very simple peer: blocking socket with a
// receive time-out, so a read never hangs a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "protocol/messages.h"
#include "tests/support/packets.h"

namespace e2e {

// The login of a 1.13 client signing in online, with the caption "raw".
protocol::Login2 onlineLogin(const std::string& mail, const std::string& password,
                             const std::string& userAgent = "onLine");

class RawClient {
 public:
  // Connects to 127.0.0.1:port; valid() tells whether it worked. A receive buffer size other than
  // 0 is set before connecting, to play a client that takes little at a time.
  explicit RawClient(uint16_t port, int receiveBuffer = 0);
  bool valid() const { return m_fd.valid(); }
  bool send(const testsupport::Bytes& bytes);
  bool send(const std::string& text);
  // Greets, then signs in online at 1.13, each step answered before the next goes out; true once
  // the login was accepted.
  bool signIn(const std::string& mail, const std::string& password, const std::string& userAgent = "onLine");
  // Reads until a packet of `type` has arrived (true) or the peer closed or went silent (false).
  bool waitForPacket(uint32_t type, int timeoutMs = 20000);
  // Reads until `count` packets of `type` have arrived in all.
  bool waitForCount(uint32_t type, size_t count, int timeoutMs = 20000);
  size_t countOf(uint32_t type) const;
  // True once the peer has closed the connection (reads return end of stream) within the time.
  bool waitForClose(int timeoutMs = 20000);
  // Everything received so far, as text.
  std::string receivedText() const { return std::string(m_received.begin(), m_received.end()); }
  std::vector<testsupport::ReceivedPacket> packets;

 private:
  int readSome(int timeoutMs);  // bytes read; 0 at end of stream; -1 on time-out or error
  platform::UniqueFd m_fd;
  testsupport::Bytes m_received;
  testsupport::Bytes m_pending;
};

}  // namespace e2e
