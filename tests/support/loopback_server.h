// A scripted loopback server for tests: listens on 127.0.0.1 on a free port, accepts connections,
// records every byte each client sends (on a reader thread), and sends what the test says.
// The component under test runs on the test's own thread; wait for bytes with the Pump helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/packets.h"
#include "tests/support/server_thread.h"

namespace testsupport {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return thread_.Port(); }
  std::string Address() const { return "127.0.0.1"; }

  // Connections accepted so far (accepted on a background thread).
  int ConnectionCount() const;
  // Pumps the event loop until connection `index` exists.
  bool WaitForConnection(int index = 0, int timeoutMs = 20000);

  void Send(const Bytes& bytes, int connection = 0);
  void Send(const std::string& text, int connection = 0);
  // Close ends the server's sending side (FIN). Reset drops the connection with an RST; the
  // connection can then no longer be used (its PeerClosed says nothing any more).
  void Close(int connection = 0);
  void Reset(int connection = 0);
  // Stops accepting: later connection attempts are refused.
  void StopListening();

  // Everything the client sent on a connection so far.
  Bytes Received(int connection = 0) const;
  // Pumps the event loop until at least n bytes have arrived on the connection.
  bool WaitForBytes(size_t n, int connection = 0, int timeoutMs = 20000);
  // Pumps until `count` complete packets have arrived; returns all complete packets so far.
  std::vector<ReceivedPacket> WaitForPackets(size_t count, int connection = 0, int timeoutMs = 20000);
  // True once the client closed its side of the connection.
  bool PeerClosed(int connection = 0) const;
  bool WaitForPeerClose(int connection = 0, int timeoutMs = 20000);

  // A port on which nothing listens (bound then closed), for refused connections.
  static uint16_t UnusedPort();

 private:
  struct Conn;
  void acceptLoop();
  Conn* conn(int index) const;

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Conn>> conns_;
  ServerThread thread_;  // last: the accept loop starts once the members above exist
};

}  // namespace testsupport
