// Server: the avatar web server. GET /DOMAIN/USER/_mrimavatar answers the matching account's JPEG
// from the avatars folder, or 404. The file name comes from the account list, never from the request.
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "tools/localserver/avatar_request.h"
#include "tools/localserver/server.h"

namespace localserver {

// Takes at most 64 connections per call, so that a burst cannot keep the loop from its other work.
// The listening socket must be non-blocking, or the accept after the last waiting connection would
// block.
void Server::acceptHttp() {
  for (int i = 0; i < 64; ++i) {
    platform::UniqueFd fd(::accept4(m_avatarFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    // Over the limit the connection is still accepted, then dropped as fd goes out of scope, which
    // takes it off the listen queue.
    if (m_http.size() >= m_config.maxClients) continue;
    auto c = std::make_unique<HttpConn>();
    c->id = m_nextId++;
    c->fd = std::move(fd);
    c->openedAt = m_loop.now();
    const uint64_t id = c->id;
    // The callback holds the id and not a pointer, so an event that comes after closeHttp finds no
    // entry and does nothing.
    m_loop.watch(c->fd.get(), kReadable, [this, id](short events) { onHttpIo(id, events); });
    m_http.emplace(id, std::move(c));
  }
}

void Server::closeHttp(uint64_t id) {
  auto it = m_http.find(id);
  if (it == m_http.end()) return;
  // Must come before the erase, which destroys the HttpConn and the descriptor it owns. References
  // to the connection are dangling afterwards, so callers return at once.
  m_loop.unwatch(it->second->fd.get());
  m_http.erase(it);
}

std::string Server::avatarFile(const std::string& domain, const std::string& user) const {
  std::vector<std::string> mails;
  for (const Account& a : m_config.directory.accounts) mails.push_back(a.mail);
  // The echo address is not in the directory's accounts, so it is added for the lookup.
  if (m_config.echo) mails.push_back(m_config.echoMail);
  return avatarPath(mails, m_config.avatarsDir, domain, user);
}

void Server::respond(HttpConn& c, RequestHead state) {
  c.responding = true;
  const std::string reply = avatarReply(
      c.in, state,
      [this](const std::string& domain, const std::string& user) -> std::optional<std::string> {
        const std::string file = avatarFile(domain, user);
        std::ifstream in;
        if (!file.empty()) in.open(file, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      },
      m_config.maxAvatarBytes);
  c.in.clear();
  c.out.assign(reply.begin(), reply.end());
  c.outHead = 0;
  // From here only writability is awaited: a connection gets one reply, and further input is not
  // read.
  m_loop.setEvents(c.fd.get(), kWritable);
}

void Server::onHttpIo(uint64_t id, short events) {
  auto it = m_http.find(id);
  if (it == m_http.end()) return;
  HttpConn& c = *it->second;
  if (c.responding) {
    if (events & (kError | kHangUp)) {
      closeHttp(id);
      return;
    }
    while (c.outHead < c.out.size()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data() + c.outHead, c.out.size() - c.outHead, MSG_NOSIGNAL);
      if (n > 0) {
        c.outHead += static_cast<size_t>(n);
        continue;
      }
      // The socket is full: outHead keeps the position, and the next writable event goes on from
      // there.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      // Other send errors give up on the rest of the reply and close the connection just as a
      // completed one does.
      break;
    }
    ::shutdown(c.fd.get(), SHUT_WR);
    closeHttp(id);
    return;
  }
  char chunk[4096];
  const ssize_t got = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
  // Zero means the peer closed its side before the request head was complete, so there is nothing
  // to answer.
  if (got <= 0) {
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    closeHttp(id);
    return;
  }
  c.in.append(chunk, static_cast<size_t>(got));
  // The head may come in several pieces; c.in collects them and is checked again after each one.
  const RequestHead state = checkRequestHead(c.in);
  if (state != RequestHead::Incomplete) respond(c, state);
}

}  // namespace localserver
