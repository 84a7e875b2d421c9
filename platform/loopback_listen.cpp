/*
 * Makes IPv4 TCP sockets on loopback and waits for clients with a way to stop. The accept loop
 * polls the listener together with a separate wake descriptor, so a stop request can end a wait
 * that has no time limit.
 */
#include "platform/loopback_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

namespace platform {

UniqueFd listenOnLoopback(uint16_t& port, int backlog) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::runtime_error("loopback listener: socket failed");
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    throw std::runtime_error("loopback listener: bind failed");
  if (::listen(fd.get(), backlog) != 0) throw std::runtime_error("loopback listener: listen failed");
  // With port 0 the kernel chooses at bind, so the real number has to be read back from the
  // socket.
  socklen_t len = sizeof sa;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

UniqueFd connectToLoopback(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
  return fd;
}

int acceptUnlessWoken(int listenFd, int wakeFd) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    // Tested before the listener, so a stop wins over a connection that is ready at the same
    // moment.
    if (fds[1].revents & POLLIN) return -1;
    if (fds[0].revents & POLLNVAL) return -1;
    if (!(fds[0].revents & POLLIN)) continue;
    // A failed accept, for example after the client has already gone, returns to the poll.
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
  }
}

}  // namespace platform
