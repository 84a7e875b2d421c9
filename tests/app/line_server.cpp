/*
 * Runs the accept loop on the server thread: a connection gets the fixed text and is closed, or in
 * silent mode is held open until accept fails.
 */
#include "tests/app/line_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace apptest {

LineServer::LineServer(std::string text, bool silent)
    : m_text(std::move(text)), m_silent(silent), m_thread([this] { run(); }, 16) {}

void LineServer::run() {
  std::vector<int> held;  // silent mode: accepted sockets kept open until the server stops
  for (;;) {
    const int fd = m_thread.accept();
    if (fd < 0) break;
    ++m_accepted;
    if (m_silent) {
      held.push_back(fd);
      continue;
    }
    // MSG_NOSIGNAL: a client that has already hung up must not end the test process with SIGPIPE.
    [[maybe_unused]] ssize_t n = ::send(fd, m_text.data(), m_text.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  for (int fd : held) ::close(fd);
}

}  // namespace apptest
