#include "tests/app/line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/loopback_listen.h"

namespace apptest {

LineServer::LineServer(std::string text, bool silent) : text_(std::move(text)), silent_(silent) {
  listenFd_ = platform::ListenOnLoopback(port_, 16).release();
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

LineServer::~LineServer() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
}

void LineServer::run() {
  for (;;) {
    const int fd = platform::AcceptUnlessWoken(listenFd_, wakeFd_);
    if (fd < 0) break;
    ++accepted_;
    if (silent_) {
      held_.push_back(fd);
      continue;
    }
    [[maybe_unused]] ssize_t n = ::send(fd, text_.data(), text_.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  for (int fd : held_) ::close(fd);
}

}  // namespace apptest
