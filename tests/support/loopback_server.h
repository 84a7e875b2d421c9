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

  uint16_t port() const { return m_thread.port(); }
  std::string address() const { return "127.0.0.1"; }

  // Connections accepted so far (accepted on a background thread).
  int connectionCount() const;
  // Pumps the event loop until connection `index` exists.
  bool waitForConnection(int index = 0, int timeoutMs = 20000);

  void send(const Bytes& bytes, int connection = 0);
  void send(const std::string& text, int connection = 0);
  // Close ends the server's sending side (FIN). Reset drops the connection with an RST; the
  // connection can then no longer be used (its peerClosed says nothing any more).
  void close(int connection = 0);
  void reset(int connection = 0);
  // Stops accepting: later connection attempts are refused.
  void stopListening();

  // Everything the client sent on a connection so far.
  Bytes received(int connection = 0) const;
  // Pumps the event loop until at least n bytes have arrived on the connection.
  bool waitForBytes(size_t n, int connection = 0, int timeoutMs = 20000);
  // Pumps until `count` complete packets have arrived; returns all complete packets so far.
  std::vector<ReceivedPacket> waitForPackets(size_t count, int connection = 0, int timeoutMs = 20000);
  // True once the client closed its side of the connection.
  bool peerClosed(int connection = 0) const;
  bool waitForPeerClose(int connection = 0, int timeoutMs = 20000);

  // A port on which nothing listens (bound then closed), for refused connections.
  static uint16_t unusedPort();

 private:
  struct Conn;
  void acceptLoop();
  Conn* conn(int index) const;

  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<Conn>> m_conns;
  ServerThread m_thread;  // last: the accept loop starts once the members above exist
};

}  // namespace testsupport
