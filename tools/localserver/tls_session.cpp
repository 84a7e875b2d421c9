// Server: TLS on a messaging connection. MRIM_CS_SSL before the login is answered in the clear with
// a copy of its header (MRIM_CS_SSL_OK or MRIM_CS_SSL_FAILURE, length 0); after the OK the handshake
// runs in the event loop as the client's bytes arrive, and the session goes on inside TLS. Every
// limit and time-out of a connection applies during the handshake as at any other time.
#include <sys/socket.h>

#include <cerrno>

#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/server.h"

namespace localserver {

void Server::handleSslRequest(Session& s, const pworks::TPacketHeader& h) {
  if (s.sslAsked) {
    kill(s, "a second TLS request");
    return;
  }
  s.sslAsked = true;
  std::shared_ptr<TlsCredentials> credentials = s.loggedIn ? nullptr : m_config.tls;
  if (credentials && m_tlsGiven > 0) {
    if (m_config.tlsRefuseAfterFirst) credentials = nullptr;
    if (m_config.tlsOtherAfterFirst) credentials = m_config.tlsOtherAfterFirst;
  }
  // The answer carries the request's sequence number, address and port.
  const std::string from = std::to_string(h.FromAddress[0]) + "." + std::to_string(h.FromAddress[1]) + "." +
                           std::to_string(h.FromAddress[2]) + "." + std::to_string(h.FromAddress[3]);
  const protocol::PacketBuilder answer =
      protocol::PacketBuilder(credentials ? mrim::MRIM_CS_SSL_OK : mrim::MRIM_CS_SSL_FAILURE, h.Seq)
          .From(from, h.FromPort);
  if (!credentials) {
    sendTo(s, answer);
    return;
  }
  // The OK leaves in the clear ahead of everything the session sends inside TLS.
  flushSession(s);
  if (s.dead) return;
  const std::vector<uint8_t> bytes = answer.Bytes();
  const ssize_t sent = s.outHead == s.out.size() ? ::send(s.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
  if (sent != static_cast<ssize_t>(bytes.size())) {
    kill(s, "the TLS answer did not fit");
    return;
  }
  s.writtenTotal += bytes.size();
  s.queuedTotal += bytes.size();
  s.tls = std::make_unique<TlsStream>(credentials, s.fd.get());
  ++m_tlsGiven;
  log("client " + std::to_string(s.id) + " starts TLS");
}

ssize_t Server::receive(Session& s, void* buffer, size_t capacity) {
  if (!s.tls) return ::recv(s.fd.get(), buffer, capacity, 0);
  const bool wasEstablished = s.tls->established();
  const ssize_t got = s.tls->read(buffer, capacity);
  if (got < 0 && errno != EAGAIN && !s.tls->error().empty())
    log("client " + std::to_string(s.id) + ": " + s.tls->error());
  // The handshake's own bytes are input too: a client that keeps them coming is not idle.
  if (got < 0 && errno == EAGAIN && !wasEstablished) s.lastInput = m_loop.now();
  return got;
}

ssize_t Server::transmit(Session& s, const void* bytes, size_t size) {
  if (!s.tls) return ::send(s.fd.get(), bytes, size, MSG_NOSIGNAL);
  return s.tls->write(bytes, size);
}

}  // namespace localserver
