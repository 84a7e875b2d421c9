/*
 * Plays the server side with an accept loop that gives each connection a reader thread, while the
 * test sends and waits from its own thread. m_lock guards the list of connections, and each Conn's
 * lock guards its received bytes and peerClosed. Entries stay in the list until the destructor, so
 * an index or a Conn pointer remains usable after m_lock is released. The wait functions pump the
 * event loop and poll this shared state, which keeps the component running meanwhile.
 */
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

LoopbackServer::LoopbackServer() : m_thread([this] { acceptLoop(); }) {}

LoopbackServer::~LoopbackServer() {
  // Accepting stops before the list is taken, so that no connection is added behind the loop
  // below.
  m_thread.stop();
  std::vector<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    conns.swap(m_conns);
  }
  for (auto& c : conns) {
    // The shutdown wakes a reader blocked in recv, the join waits for it, and only then is the
    // descriptor closed, so its number cannot be reused under a running reader.
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    if (c->reader.joinable()) c->reader.join();
    if (c->fd >= 0) ::close(c->fd);
  }
}

void LoopbackServer::acceptLoop() {
  for (;;) {
    const int fd = m_thread.accept();
    if (fd < 0) return;
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    // The Conn lives on the heap, so this pointer stays valid when the unique_ptr is moved into
    // the list.
    Conn* raw = c.get();
    raw->reader = std::thread([raw] {
      uint8_t buffer[65536];
      for (;;) {
        const ssize_t n = ::recv(raw->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Locked only after recv returns: a reader waiting for data does not block received() or
        // peerClosed().
        std::lock_guard<std::mutex> guard(raw->lock);
        // An error counts as closed just like an orderly end, so a client's RST sets peerClosed
        // too.
        if (n <= 0) {
          raw->peerClosed = true;
          return;
        }
        raw->received.insert(raw->received.end(), buffer, buffer + n);
      }
    });
    std::lock_guard<std::mutex> guard(m_lock);
    m_conns.push_back(std::move(c));
  }
}

LoopbackServer::Conn* LoopbackServer::conn(int index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (index < 0 || static_cast<size_t>(index) >= m_conns.size()) throw std::out_of_range("no such connection");
  return m_conns[static_cast<size_t>(index)].get();
}

int LoopbackServer::connectionCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_conns.size());
}

bool LoopbackServer::waitForConnection(int index, int timeoutMs) {
  return pumpUntil([&] { return connectionCount() > index; }, timeoutMs);
}

void LoopbackServer::send(const Bytes& bytes, int connection) {
  Conn* c = conn(connection);
  if (c->fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a vanished client into an error return instead of a SIGPIPE
    // that would kill the test process. The loop continues after a partial send.
    const ssize_t n = ::send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void LoopbackServer::send(const std::string& text, int connection) {
  send(Bytes(text.begin(), text.end()), connection);
}

// Only sending ends; the reader goes on recording what the client still sends.
void LoopbackServer::close(int connection) { ::shutdown(conn(connection)->fd, SHUT_WR); }

void LoopbackServer::reset(int connection) {
  Conn* c = conn(connection);
  // Only close() with a zero linger sends an RST; the reader is stopped first (SHUT_RD puts
  // nothing on the wire) so that the descriptor is not closed under it.
  linger l{1, 0};
  ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(c->fd, SHUT_RD);
  if (c->reader.joinable()) c->reader.join();
  ::close(c->fd);
  // Makes later send() calls return at once and keeps the destructor from closing the descriptor
  // again.
  c->fd = -1;
}

// A listening socket with no backlog would still accept, so the listener is closed instead.
void LoopbackServer::stopListening() { m_thread.stop(); }

Bytes LoopbackServer::received(int connection) const {
  Conn* c = conn(connection);
  std::lock_guard<std::mutex> guard(c->lock);
  return c->received;
}

bool LoopbackServer::waitForBytes(size_t n, int connection, int timeoutMs) {
  // Each of the two waits gets the full time-out, so with the default of 20000 ms the call may
  // take up to 40 seconds.
  if (!waitForConnection(connection, timeoutMs)) return false;
  Conn* c = conn(connection);
  return pumpUntil(
      [&] {
        std::lock_guard<std::mutex> guard(c->lock);
        return c->received.size() >= n;
      },
      timeoutMs);
}

std::vector<ReceivedPacket> LoopbackServer::waitForPackets(size_t count, int connection, int timeoutMs) {
  std::vector<ReceivedPacket> packets;
  if (!waitForConnection(connection, timeoutMs)) return packets;
  pumpUntil(
      [&] {
        // Splits a fresh copy of the whole stream each time, so a packet that was incomplete in
        // one round is found in a later one and the record itself stays intact.
        Bytes stream = received(connection);
        packets = splitPackets(stream);
        return packets.size() >= count;
      },
      timeoutMs);
  // After a time-out this holds fewer than `count` packets, so callers check the size before
  // indexing.
  return packets;
}

bool LoopbackServer::peerClosed(int connection) const {
  Conn* c = conn(connection);
  std::lock_guard<std::mutex> guard(c->lock);
  return c->peerClosed;
}

bool LoopbackServer::waitForPeerClose(int connection, int timeoutMs) {
  if (!waitForConnection(connection, timeoutMs)) return false;
  return pumpUntil([&] { return peerClosed(connection); }, timeoutMs);
}

uint16_t LoopbackServer::unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, which lets bind choose a free port; getsockname then reads the chosen number
  // back.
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
