/*
 * Plays a bare TCP peer whose every byte a test controls. Reading happens only inside the wait
 * methods, which call readSome() until their condition holds, the peer ends the connection or the
 * time runs out. Each read is kept twice: in full for receivedText(), and in a pending buffer from
 * which whole packets are cut into `packets`.
 */
#include "tests/e2e/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace e2e {

// The receive buffer is set before connect() because TCP settles its window scaling during the
// handshake. A failed connection resets the descriptor, which is how valid() learns of it.
RawClient::RawClient(uint16_t port, int receiveBuffer) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (m_fd.valid() && receiveBuffer > 0)
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (m_fd.valid() && ::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) m_fd.reset();
}

bool RawClient::send(const testsupport::Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns writing to a
    // closed connection into a false result instead of a SIGPIPE that would kill the test process.
    const ssize_t n = ::send(m_fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RawClient::send(const std::string& text) { return send(testsupport::Bytes(text.begin(), text.end())); }

protocol::Login2 onlineLogin(const std::string& mail, const std::string& password, const std::string& userAgent) {
  protocol::Login2 login;
  login.login = mail;
  login.password = password;
  login.status = mrim::STATUS_ONLINE;
  login.userAgent = userAgent;
  login.caption = "raw";
  return login;
}

bool RawClient::signIn(const std::string& mail, const std::string& password, const std::string& userAgent) {
  // The && chain stops at the first step that fails, so the login is not sent unless the hello was
  // acknowledged.
  return valid() && send(testsupport::Packet(mrim::MRIM_CS_HELLO)) && waitForPacket(mrim::MRIM_CS_HELLO_ACK) &&
         send(testsupport::packetOf(onlineLogin(mail, password, userAgent), 1)) &&
         waitForPacket(mrim::MRIM_CS_LOGIN_ACK);
}

int RawClient::readSome(int timeoutMs) {
  pollfd p{m_fd.get(), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return -1;
  uint8_t chunk[16384];
  const ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, 0);
  // A peer that closes with unread data pending may cause a reset, so waitForClose() has to accept
  // it too.
  if (n < 0) return 0;  // a reset is an end as well
  m_received.insert(m_received.end(), chunk, chunk + n);
  m_pending.insert(m_pending.end(), chunk, chunk + n);
  // m_pending is not cleared here; the loop relies on splitPackets() removing the packets it
  // returns and leaving an unfinished tail for the next read.
  for (auto& packet : testsupport::splitPackets(m_pending)) packets.push_back(std::move(packet));
  return static_cast<int>(n);
}

bool RawClient::waitForPacket(uint32_t type, int timeoutMs) { return waitForCount(type, 1, timeoutMs); }

size_t RawClient::countOf(uint32_t type) const {
  size_t n = 0;
  for (const auto& p : packets) n += p.header.MsgType == type ? 1 : 0;
  return n;
}

// The count covers everything received since connecting, so a packet that arrived during an
// earlier wait satisfies this one without reading.
bool RawClient::waitForCount(uint32_t type, size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (countOf(type) >= count) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || readSome(static_cast<int>(left)) <= 0) return false;
  }
}

bool RawClient::waitForClose(int timeoutMs) {
  // The deadline is fixed once, so a peer that keeps sending cannot prolong the wait. Data
  // arriving before the close is still stored by readSome().
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    const int n = readSome(static_cast<int>(left));
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

}  // namespace e2e
