// The start and stop that every test server shares: a socket listening on 127.0.0.1 on a free port,
// a wake-up descriptor and one thread running the server's loop. Stop (and the destructor) wakes the
// thread, joins it and closes the listener, so a server declares it last among its members and is
// left with nothing to tear down but what its own loop accepted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/unique_fd.h"

namespace testsupport {

class ServerThread {
 public:
  // Listens, then runs `loop` on the thread. The loop returns once accept gives -1 or wakeFd
  // becomes readable.
  explicit ServerThread(std::function<void()> loop, int backlog = 64);
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  uint16_t port() const { return m_port; }
  // The next connection, or -1 once Stop has been called.
  int accept();
  // For loops that poll on their own: readable once Stop has been called.
  int listenFd() const { return m_listener.get(); }
  int wakeFd() const { return m_wake.get(); }
  // Wakes the loop, waits for it to return and closes the listener: later connections are refused.
  // Only the thread that made the server calls it; it may be called again.
  void stop();

 private:
  uint16_t m_port = 0;
  platform::UniqueFd m_listener;
  platform::UniqueFd m_wake;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

}  // namespace testsupport
