// Server: the avatar web server. GET /DOMAIN/USER/_mrimavatar answers the matching account's JPEG
// from the avatars folder, or 404. The file name comes from the account list, never from the request.
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "tools/localserver/avatar_request.h"
#include "tools/localserver/server.h"

namespace localserver {

void Server::AcceptHttp() {
  for (int i = 0; i < 64; ++i) {
    platform::UniqueFd fd(::accept4(avatarFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    if (http_.size() >= config_.maxClients) continue;
    auto c = std::make_unique<HttpConn>();
    c->id = nextId_++;
    c->fd = std::move(fd);
    c->openedAt = loop_.Now();
    const uint64_t id = c->id;
    loop_.Watch(c->fd.get(), kReadable, [this, id](short events) { OnHttpIo(id, events); });
    http_.emplace(id, std::move(c));
  }
}

void Server::CloseHttp(uint64_t id) {
  auto it = http_.find(id);
  if (it == http_.end()) return;
  loop_.Unwatch(it->second->fd.get());
  http_.erase(it);
}

std::string Server::AvatarFile(const std::string& domain, const std::string& user) const {
  std::vector<std::string> mails;
  for (const Account& a : config_.directory.accounts) mails.push_back(a.mail);
  if (config_.echo) mails.push_back(config_.echoMail);
  return AvatarPath(mails, config_.avatarsDir, domain, user);
}

void Server::Respond(HttpConn& c, RequestHead state) {
  c.responding = true;
  const std::string reply = AvatarReply(
      c.in, state,
      [this](const std::string& domain, const std::string& user) -> std::optional<std::string> {
        const std::string file = AvatarFile(domain, user);
        std::ifstream in;
        if (!file.empty()) in.open(file, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      },
      config_.maxAvatarBytes);
  c.in.clear();
  c.out.assign(reply.begin(), reply.end());
  c.outHead = 0;
  loop_.SetEvents(c.fd.get(), kWritable);
}

void Server::OnHttpIo(uint64_t id, short events) {
  auto it = http_.find(id);
  if (it == http_.end()) return;
  HttpConn& c = *it->second;
  if (c.responding) {
    if (events & (kError | kHangUp)) {
      CloseHttp(id);
      return;
    }
    while (c.outHead < c.out.size()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data() + c.outHead, c.out.size() - c.outHead, MSG_NOSIGNAL);
      if (n > 0) {
        c.outHead += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::shutdown(c.fd.get(), SHUT_WR);
    CloseHttp(id);
    return;
  }
  char chunk[4096];
  const ssize_t got = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
  if (got <= 0) {
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    CloseHttp(id);
    return;
  }
  c.in.append(chunk, static_cast<size_t>(got));
  const RequestHead state = CheckRequestHead(c.in);
  if (state != RequestHead::Incomplete) Respond(c, state);
}

}  // namespace localserver
