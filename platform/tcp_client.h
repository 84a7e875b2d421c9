// TTcpClient: a blocking TCP client for one short exchange (connect, read a line, disconnect),
// every step with a bounded wait.
#pragma once

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

class TTcpClient {
 public:
  std::string RemoteHost;
  uint16_t RemotePort = 0;
  int TimeoutMs = 3000;
  // Longest line kept; a longer one is cut there.
  size_t MaxLineLength = 4096;

  // Opens the connection when not active; a failed connection leaves it active but not connected.
  void SetActive(bool active);
  bool Active() const { return FActive; }
  bool Connected() const { return FSocket.valid(); }
  // Bytes up to the first LF (without it), or everything received before the end, the time-out or
  // the length cap.
  std::string ReadLine();
  void Disconnect();

 private:
  bool FActive = false;
  UniqueFd FSocket;
};

}  // namespace platform
