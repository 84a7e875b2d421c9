// Server: the avatar web server. GET /DOMAIN/USER/_mrimavatar answers the matching account's JPEG
// from the avatars folder, or 404. The file name comes from the account list, never from the request.
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/localserver/server.h"

namespace localserver {

namespace {

constexpr size_t kMaxRequestHead = 8 * 1024;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string Head(int code, const char* reason, const char* type, size_t length) {
  std::ostringstream h;
  h << "HTTP/1.1 " << code << ' ' << reason << "\r\nContent-Type: " << type << "\r\nContent-Length: " << length
    << "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  return h.str();
}

}  // namespace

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
  if (config_.avatarsDir.empty()) return {};
  std::vector<std::string> mails;
  for (const Account& a : config_.directory.accounts) mails.push_back(a.mail);
  if (config_.echo) mails.push_back(config_.echoMail);
  for (const std::string& mail : mails) {
    if (!IsPlainMail(mail)) continue;
    std::string u, d;
    AvatarParts(mail, u, d);
    if (FoldMail(u) == FoldMail(user) && FoldMail(d) == FoldMail(domain))
      return config_.avatarsDir + "/" + mail + ".jpg";
  }
  return {};
}

void Server::Respond(HttpConn& c) {
  c.responding = true;
  const size_t lineEnd = c.in.find_first_of("\r\n");
  std::istringstream line(c.in.substr(0, lineEnd));
  std::string method, target, version;
  line >> method >> target >> version;
  std::string head, body;
  auto text = [&](int code, const char* reason) {
    body = std::string(reason) + "\n";
    head = Head(code, reason, "text/plain", body.size());
  };
  if (method != "GET" && method != "HEAD") {
    text(405, "Method Not Allowed");
  } else {
    if (const size_t q = target.find('?'); q != std::string::npos) target.resize(q);
    std::vector<std::string> parts;
    std::string part;
    std::istringstream path(target);
    bool ok = target.size() > 1 && target[0] == '/';
    std::getline(path, part, '/');  // the empty text before the leading '/'
    while (ok && std::getline(path, part, '/')) {
      std::string decoded;
      if (!PercentDecode(part, decoded)) ok = false;
      parts.push_back(decoded);
    }
    if (!ok) {
      text(400, "Bad Request");
    } else {
      std::string file;
      if (parts.size() == 3 && parts[2] == "_mrimavatar") file = AvatarFile(parts[0], parts[1]);
      std::ifstream in;
      if (!file.empty()) in.open(file, std::ios::binary);
      if (in) {
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (body.size() > config_.maxAvatarBytes) body.clear();
      }
      if (body.empty()) {
        text(404, "Not Found");
      } else {
        head = Head(200, "OK", "image/jpeg", body.size());
      }
    }
    if (method == "HEAD") body.clear();
  }
  c.out.assign(head.begin(), head.end());
  c.out.insert(c.out.end(), body.begin(), body.end());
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
  size_t end = c.in.find("\r\n\r\n");
  if (end == std::string::npos) end = c.in.find("\n\n");
  if (end != std::string::npos && end <= kMaxRequestHead) {
    Respond(c);
  } else if (end != std::string::npos || c.in.size() > kMaxRequestHead) {
    c.in.clear();
    const std::string reply = Head(431, "Request Header Fields Too Large", "text/plain", 0);
    c.out.assign(reply.begin(), reply.end());
    c.responding = true;
    loop_.SetEvents(c.fd.get(), kWritable);
  }
}

}  // namespace localserver
