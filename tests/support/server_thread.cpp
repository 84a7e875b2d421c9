/*
 * Runs a test server's loop on its own thread, beside a loopback listener and an eventfd. The stop
 * flag is set before the eventfd is written, so a loop woken by it finds the flag set.
 */
#include "tests/support/server_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/loopback_listen.h"

namespace testsupport {

ServerThread::ServerThread(std::function<void()> loop, int backlog)
    : m_listener(platform::listenOnLoopback(m_port, backlog)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!m_wake.valid()) throw std::runtime_error("test server: eventfd failed");
  m_thread = std::thread(std::move(loop));
}

ServerThread::~ServerThread() { stop(); }

int ServerThread::accept() {
  const int fd = platform::acceptUnlessWoken(m_listener.get(), m_wake.get());
  // A connection that arrives together with the stop is closed, so the loop ends instead of
  // serving it.
  if (fd >= 0 && m_stopping) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ServerThread::stop() {
  if (!m_thread.joinable()) return;
  m_stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
  m_thread.join();
  // Closed only after the join, as the loop may use the listener until then.
  m_listener.reset();
}

}  // namespace testsupport
