/*
 * Connects to an IPv4 host, reads a line and closes, using poll to limit the waits on the socket.
 * SetActive opens or tears down the descriptor that ReadLine consumes, and Disconnect clears both
 * it and the active flag. The socket stays non-blocking after connecting, so ReadLine polls before
 * each receive.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as no limit.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A dotted address is used directly; other names go to getaddrinfo, and the first IPv4 result is
// taken.
bool resolveV4(const std::string& host, in_addr& out) {
  if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

// Connects with a bounded wait; an invalid descriptor when it fails.
UniqueFd connectWithin(const std::string& host, uint16_t port, int timeoutMs) {
  in_addr address{};
  if (!resolveV4(host, address)) return {};
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return {};
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
  }
  return fd;
}

}  // namespace

void TTcpClient::SetActive(bool active) {
  if (active == FActive) return;
  FActive = active;
  if (active) {
    // After a failure FActive is still true, so another SetActive(true) does nothing until the
    // client is deactivated.
    FSocket = connectWithin(RemoteHost, RemotePort, TimeoutMs);
  } else {
    Disconnect();
  }
}

std::string TTcpClient::ReadLine() {
  std::string line;
  if (!FSocket.valid()) return line;
  // One deadline covers the whole line: of 3000 ms, a first byte after 1000 leaves 2000 for the
  // rest.
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (line.size() < MaxLineLength) {
    pollfd p{FSocket.get(), POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) != 1) break;
    char c = 0;
    const ssize_t n = ::recv(FSocket.get(), &c, 1, 0);
    if (n <= 0) break;
    if (c == '\n') break;
    line.push_back(c);
  }
  return line;
}

void TTcpClient::Disconnect() {
  if (FSocket.valid()) ::shutdown(FSocket.get(), SHUT_RDWR);
  FSocket.reset();
  FActive = false;
}

}  // namespace platform
