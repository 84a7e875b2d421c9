#include "tests/support/full_backlog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace testsupport {

FullBacklogListener::FullBacklogListener() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 0) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  // Connections of its own fill the queue; the first that does not finish shows it is full. Each
  // gets a generous wait, as a finished handshake on the loopback takes far less.
  for (int attempt = 0; attempt < 16 && !full_; ++attempt) {
    platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      queued_.push_back(std::move(client));
      continue;
    }
    if (errno != EINPROGRESS) return;
    pollfd writable{client.get(), POLLOUT, 0};
    if (::poll(&writable, 1, 500) == 0) {
      full_ = true;  // closed here: it held no place in the queue
    } else {
      queued_.push_back(std::move(client));
    }
  }
}

}  // namespace testsupport
