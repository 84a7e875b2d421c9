/*
 * Runs a component on the caller's thread over a non-blocking socket pair, whose one end belongs
 * to an attached worker and whose other end is m_peer. Injected bytes are cut into frames and
 * dispatched in order; after each frame drain() moves what the component wrote through m_stream
 * into m_sent, from which take() and next() serve the test. The constructor signs in the same way:
 * the worker is attached first, then greeting, its answer, login and its answer follow in that
 * order.
 */
#include "tests/support/direct_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <span>

#include "protocol/mrim.h"
#include "tests/support/kestrix_access.h"

namespace testsupport {

DirectSession::DirectSession(bool signIn) : m_kestrix(std::make_unique<TKestrix>()) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    ADD_FAILURE() << "no socket pair";
    return;
  }
  m_peer = fds[1];
  std::shared_ptr<TClientSocket> worker = TClientSocket::Create();  // never resumed: no thread
  worker->FServerHost = "127.0.0.1";
  worker->FServerPort = 2041;
  worker->FSocket = fds[0];
  TKestrix& k = *m_kestrix;
  k.Mail = "user@kestrix.test";
  k.PassWord = "secret";
  k.SendGap = 0;
  KestrixTestAccess::attach(k, std::move(worker));
  if (!signIn) return;
  k.FStatus = OnLine;
  k.SendHello();
  inject(protocol::Build(protocol::HelloAck{}).Bytes());
  k.SendLogin();
  inject(protocol::PacketBuilder(mrim::MRIM_CS_LOGIN_ACK).Bytes());
  take();
}

DirectSession::~DirectSession() {
  m_kestrix.reset();  // closes the component's end with its worker
  if (m_peer != -1) ::close(m_peer);
}

bool DirectSession::inject(const Bytes& bytes) {
  size_t at = 0;
  while (const auto frame = protocol::PeekFrame(std::span<const uint8_t>(bytes).subspan(at))) {
    at += frame->size;
    const bool alive = KestrixTestAccess::dispatch(*m_kestrix, frame->header, frame->payload);
    drain();
    // drain() has already run and does not touch the component, so packets sent before a handler
    // deleted it are still collected. The pointer is released because a reset would delete the
    // object a second time.
    if (!alive) {
      m_kestrix.release();  // a handler deleted it
      return false;
    }
  }
  if (at != bytes.size()) ADD_FAILURE() << bytes.size() - at << " bytes injected are no whole packet";
  return true;
}

void DirectSession::drain() {
  uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(m_peer, chunk, sizeof chunk, 0);
    // The socket is non-blocking, so an empty one gives -1 here and ends the loop instead of
    // hanging the test.
    if (n <= 0) break;
    m_stream.insert(m_stream.end(), chunk, chunk + n);
  }
  for (ReceivedPacket& packet : splitPackets(m_stream)) m_sent.push_back(std::move(packet));
}

std::vector<ReceivedPacket> DirectSession::take() {
  drain();
  return std::exchange(m_sent, {});
}

std::optional<ReceivedPacket> DirectSession::next() {
  drain();
  if (m_sent.empty()) return std::nullopt;
  ReceivedPacket packet = std::move(m_sent.front());
  m_sent.erase(m_sent.begin());
  return packet;
}

}  // namespace testsupport
