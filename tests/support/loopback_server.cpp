#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/pump.h"

namespace testsupport {

struct LoopbackServer::Conn {
  int fd = -1;
  std::thread reader;
  mutable std::mutex lock;
  Bytes received;
  bool peerClosed = false;
};

LoopbackServer::LoopbackServer() : thread_([this] { acceptLoop(); }) {}

LoopbackServer::~LoopbackServer() {
  thread_.Stop();
  std::vector<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> guard(lock_);
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    if (c->reader.joinable()) c->reader.join();
    if (c->fd >= 0) ::close(c->fd);
  }
}

void LoopbackServer::acceptLoop() {
  for (;;) {
    const int fd = thread_.Accept();
    if (fd < 0) return;
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    Conn* raw = c.get();
    raw->reader = std::thread([raw] {
      uint8_t buffer[65536];
      for (;;) {
        const ssize_t n = ::recv(raw->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> guard(raw->lock);
        if (n <= 0) {
          raw->peerClosed = true;
          return;
        }
        raw->received.insert(raw->received.end(), buffer, buffer + n);
      }
    });
    std::lock_guard<std::mutex> guard(lock_);
    conns_.push_back(std::move(c));
  }
}

LoopbackServer::Conn* LoopbackServer::conn(int index) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || static_cast<size_t>(index) >= conns_.size()) throw std::out_of_range("no such connection");
  return conns_[static_cast<size_t>(index)].get();
}

int LoopbackServer::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(conns_.size());
}

bool LoopbackServer::WaitForConnection(int index, int timeoutMs) {
  return PumpUntil([&] { return ConnectionCount() > index; }, timeoutMs);
}

void LoopbackServer::Send(const Bytes& bytes, int connection) {
  Conn* c = conn(connection);
  if (c->fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void LoopbackServer::Send(const std::string& text, int connection) {
  Send(Bytes(text.begin(), text.end()), connection);
}

void LoopbackServer::Close(int connection) { ::shutdown(conn(connection)->fd, SHUT_WR); }

void LoopbackServer::Reset(int connection) {
  Conn* c = conn(connection);
  // Only close() with a zero linger sends an RST; the reader is stopped first (SHUT_RD puts
  // nothing on the wire) so that the descriptor is not closed under it.
  linger l{1, 0};
  ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(c->fd, SHUT_RD);
  if (c->reader.joinable()) c->reader.join();
  ::close(c->fd);
  c->fd = -1;
}

// A listening socket with no backlog would still accept, so the listener is closed instead.
void LoopbackServer::StopListening() { thread_.Stop(); }

Bytes LoopbackServer::Received(int connection) const {
  Conn* c = conn(connection);
  std::lock_guard<std::mutex> guard(c->lock);
  return c->received;
}

bool LoopbackServer::WaitForBytes(size_t n, int connection, int timeoutMs) {
  if (!WaitForConnection(connection, timeoutMs)) return false;
  Conn* c = conn(connection);
  return PumpUntil(
      [&] {
        std::lock_guard<std::mutex> guard(c->lock);
        return c->received.size() >= n;
      },
      timeoutMs);
}

std::vector<ReceivedPacket> LoopbackServer::WaitForPackets(size_t count, int connection, int timeoutMs) {
  std::vector<ReceivedPacket> packets;
  if (!WaitForConnection(connection, timeoutMs)) return packets;
  PumpUntil(
      [&] {
        Bytes stream = Received(connection);
        packets = SplitPackets(stream);
        return packets.size() >= count;
      },
      timeoutMs);
  return packets;
}

bool LoopbackServer::PeerClosed(int connection) const {
  Conn* c = conn(connection);
  std::lock_guard<std::mutex> guard(c->lock);
  return c->peerClosed;
}

bool LoopbackServer::WaitForPeerClose(int connection, int timeoutMs) {
  if (!WaitForConnection(connection, timeoutMs)) return false;
  return PumpUntil([&] { return PeerClosed(connection); }, timeoutMs);
}

uint16_t LoopbackServer::UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace testsupport
