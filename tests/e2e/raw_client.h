// A raw TCP client for tests that play a misbehaving or very simple peer: blocking socket with a
// receive time-out, so a read never hangs a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/packets.h"

namespace e2e {

class RawClient {
 public:
  // Connects to 127.0.0.1:port; valid() tells whether it worked. A receive buffer size other than
  // 0 is set before connecting, to play a client that takes little at a time.
  explicit RawClient(uint16_t port, int receiveBuffer = 0);
  bool valid() const { return fd_.valid(); }
  bool Send(const testsupport::Bytes& bytes);
  bool Send(const std::string& text);
  // Reads until a packet of `type` has arrived (true) or the peer closed or went silent (false).
  bool WaitForPacket(uint32_t type, int timeoutMs = 20000);
  // Reads until `count` packets of `type` have arrived in all.
  bool WaitForCount(uint32_t type, size_t count, int timeoutMs = 20000);
  size_t CountOf(uint32_t type) const;
  // True once the peer has closed the connection (reads return end of stream) within the time.
  bool WaitForClose(int timeoutMs = 20000);
  // Everything received so far, as text.
  std::string ReceivedText() const { return std::string(received_.begin(), received_.end()); }
  std::vector<testsupport::ReceivedPacket> packets;

 private:
  int ReadSome(int timeoutMs);  // bytes read; 0 at end of stream; -1 on time-out or error
  platform::UniqueFd fd_;
  testsupport::Bytes received_;
  testsupport::Bytes pending_;
};

}  // namespace e2e
