#include "tests/app/line_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace apptest {

LineServer::LineServer(std::string text, bool silent)
    : text_(std::move(text)), silent_(silent), thread_([this] { run(); }, 16) {}

void LineServer::run() {
  std::vector<int> held;  // silent mode: accepted sockets kept open until the server stops
  for (;;) {
    const int fd = thread_.Accept();
    if (fd < 0) break;
    ++accepted_;
    if (silent_) {
      held.push_back(fd);
      continue;
    }
    [[maybe_unused]] ssize_t n = ::send(fd, text_.data(), text_.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  for (int fd : held) ::close(fd);
}

}  // namespace apptest
