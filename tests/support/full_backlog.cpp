#include "tests/support/full_backlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace testsupport {

namespace {

// On a listening socket Linux reports the accept queue's length as tcpi_unacked and its bound as
// tcpi_sacked; a SYN is dropped once the length passes the bound.
tcp_info acceptQueue(int listener) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) info = {};
  return info;
}

bool queueFull(int listener) {
  const tcp_info info = acceptQueue(listener);
  return info.tcpi_unacked > info.tcpi_sacked;
}

}  // namespace

FullBacklogListener::FullBacklogListener() : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener.get(), 0) != 0 ||
      ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  m_port = ntohs(address.sin_port);
  // Connections of its own fill the queue, one at a time, each waited for with a generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!queueFull(m_listener.get()) && m_queued.size() < 16 && std::chrono::steady_clock::now() < deadline) {
    const uint32_t before = acceptQueue(m_listener.get()).tcpi_unacked;
    platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
      return;
    pollfd writable{client.get(), POLLOUT, 0};
    if (::poll(&writable, 1, 20000) != 1) return;
    m_queued.push_back(std::move(client));
    // The server's side joins the queue when the handshake's last ACK has been handled.
    while (acceptQueue(m_listener.get()).tcpi_unacked <= before && std::chrono::steady_clock::now() < deadline)
      ::sched_yield();
  }
  m_full = queueFull(m_listener.get());
}

}  // namespace testsupport
