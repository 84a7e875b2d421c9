// Server: listeners, connection input and output with their limits, reaping, housekeeping and the
// control commands. The packet handlers are in messaging.cpp, the avatar web server in avatar_http.cpp.
#include "tools/localserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <sstream>

#include "protocol/mrim.h"
#include "tools/localserver/wire_text.h"

namespace localserver {

namespace {
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kAcceptBurst = 64;
}  // namespace

Server::Server(Config config) : config_(std::move(config)) {
  if (config_.echo && config_.directory.Find(config_.echoMail)) config_.echo = false;  // a real account wins
  if (config_.echo) {
    const std::string group = WireText("Боты");
    for (Account& a : config_.directory.accounts) {
      if (a.FindContact(config_.echoMail)) continue;
      ContactEntry c;
      c.mail = config_.echoMail;
      c.nick = WireText(config_.echoNick);
      c.group = a.GroupIndex(group);
      a.contacts.push_back(std::move(c));
    }
  }
}

Server::~Server() = default;

void Server::Log(const std::string& line) const {
  if (config_.log) config_.log(line);
}

bool Server::OpenListener(uint16_t port, platform::UniqueFd& fd, uint16_t& bound, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, config_.bind.c_str(), &addr.sin_addr) != 1) {
    error = "not an IPv4 address: " + config_.bind;
    return false;
  }
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 1024) != 0) {
    error = "cannot listen on " + config_.bind + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return true;
}

bool Server::Listen(std::string& error) {
  if (!OpenListener(config_.redirectorPort, redirectorFd_, ports_.redirector, error) ||
      !OpenListener(config_.serverPort, serverFd_, ports_.server, error) ||
      !OpenListener(config_.avatarPort, avatarFd_, ports_.avatar, error))
    return false;
  advertised_ = !config_.advertise.empty() ? config_.advertise
                : config_.bind == "0.0.0.0"  ? std::string("127.0.0.1")
                                             : config_.bind;
  loop_.Watch(redirectorFd_.get(), POLLIN, [this](short) { AcceptRedirector(); });
  loop_.Watch(serverFd_.get(), POLLIN, [this](short) { AcceptSession(); });
  loop_.Watch(avatarFd_.get(), POLLIN, [this](short) { AcceptHttp(); });
  const int smallest = std::min({config_.partialPacketTimeoutMs, config_.loginTimeoutMs, config_.httpTimeoutMs});
  tickMs_ = std::clamp(smallest / 2, 20, 1000);
  loop_.AddTimer(tickMs_, [this] { Tick(); });
  if (config_.newMailEverySeconds > 0) loop_.AddTimer(config_.newMailEverySeconds * 1000, [this] { MailTick(); });
  return true;
}

void Server::Tick() {
  Housekeeping();
  loop_.AddTimer(tickMs_, [this] { Tick(); });
}

void Server::MailTick() {
  for (auto& [id, s] : sessions_)
    if (s->loggedIn && !s->dead) SendNewMail(*s, "robot@kestrix.test", WireText("Новое письмо"));
  loop_.AddTimer(config_.newMailEverySeconds * 1000, [this] { MailTick(); });
}

void Server::AcceptRedirector() {
  const std::string line = advertised_ + ":" + std::to_string(ports_.server) + "\n";
  for (int i = 0; i < kAcceptBurst; ++i) {
    platform::UniqueFd fd(::accept4(redirectorFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    // The line is far below any socket buffer: one send either takes it whole or the peer is gone.
    [[maybe_unused]] ssize_t n = ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
    ::shutdown(fd.get(), SHUT_WR);
  }
}

void Server::AcceptSession() {
  for (int i = 0; i < kAcceptBurst; ++i) {
    platform::UniqueFd fd(::accept4(serverFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    if (sessions_.size() >= config_.maxClients) {
      Log("connection refused: too many clients");
      continue;
    }
    auto s = std::make_unique<Session>();
    s->id = nextId_++;
    s->fd = std::move(fd);
    s->connectedAt = s->lastInput = EventLoop::NowMs();
    s->pingPeriod = config_.pingPeriodSeconds;
    const uint64_t id = s->id;
    loop_.Watch(s->fd.get(), POLLIN, [this, id](short revents) { OnSessionIo(id, revents); });
    sessions_.emplace(id, std::move(s));
  }
}

Server::Session* Server::FindSession(uint64_t id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() || it->second->dead ? nullptr : it->second.get();
}

Server::Session* Server::OnlineSession(const std::string& mail) {
  auto it = online_.find(FoldMail(mail));
  if (it == online_.end()) return nullptr;
  Session* s = FindSession(it->second);
  return s && s->loggedIn ? s : nullptr;
}

void Server::OnSessionIo(uint64_t id, short revents) {
  Session* s = FindSession(id);
  if (!s) return;
  if (revents & POLLOUT) FlushSession(*s);
  if (!s->dead && (revents & (POLLIN | POLLHUP | POLLERR))) ReadSession(*s);
}

void Server::ReadSession(Session& s) {
  uint8_t chunk[kReadChunk];
  const size_t cap = mrim::HEADER_SIZE + config_.maxPayload + kReadChunk;
  const ssize_t got = ::recv(s.fd.get(), chunk, std::min(sizeof chunk, cap - s.in.size()), 0);
  if (got == 0) {
    Kill(s, "");
    return;
  }
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Kill(s, "");
    return;
  }
  if (s.draining) return;
  s.lastInput = EventLoop::NowMs();
  s.in.insert(s.in.end(), chunk, chunk + got);
  size_t head = 0;
  while (!s.dead && s.in.size() - head >= mrim::HEADER_SIZE) {
    const auto header = pworks::TPacketHeader::Decode(std::span<const uint8_t, 44>(s.in.data() + head, 44));
    if (header.Magic != mrim::CS_MAGIC) {
      Kill(s, "not an MRIM stream");
      return;
    }
    if (header.DataLength > config_.maxPayload) {
      Kill(s, "packet too large (" + std::to_string(header.DataLength) + " bytes announced)");
      return;
    }
    if (s.in.size() - head - mrim::HEADER_SIZE < header.DataLength) break;
    const std::span<const uint8_t> payload(s.in.data() + head + mrim::HEADER_SIZE, header.DataLength);
    HandlePacket(s, header, payload);
    head += mrim::HEADER_SIZE + header.DataLength;
  }
  if (s.dead) return;
  s.in.erase(s.in.begin(), s.in.begin() + static_cast<std::ptrdiff_t>(head));
  if (s.in.empty()) {
    s.partialSince = 0;
  } else if (head > 0 || s.partialSince == 0) {
    s.partialSince = s.lastInput;
  }
}

void Server::SendTo(Session& s, uint32_t type, uint32_t seq, const pworks::TPayload& payload, uint32_t length) {
  if (s.dead) return;
  pworks::TPacketHeader h;
  pworks::InitHeader(h, seq, type, "0.0.0.0", 0);
  h.DataLength = length;
  pworks::AppendPacket(s.out, h, &payload);
  if (s.out.size() - s.outHead > config_.maxOutputBytes) {
    Kill(s, "not reading its input");
    return;
  }
  FlushSession(s);
}

void Server::FlushSession(Session& s) {
  while (s.outHead < s.out.size()) {
    const ssize_t n = ::send(s.fd.get(), s.out.data() + s.outHead, s.out.size() - s.outHead, MSG_NOSIGNAL);
    if (n > 0) {
      s.outHead += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    Kill(s, "");
    return;
  }
  if (s.outHead == s.out.size()) {
    s.out.clear();
    s.outHead = 0;
    if (s.closeAfterFlush && !s.draining) {
      // Closing with unread input would reset the connection and could destroy the last answer on
      // its way; so the write side is shut and the rest is read away until the peer closes.
      ::shutdown(s.fd.get(), SHUT_WR);
      s.draining = true;
      s.drainSince = EventLoop::NowMs();
    }
    loop_.SetEvents(s.fd.get(), POLLIN);
  } else {
    if (s.outHead > 64 * 1024) {
      s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(s.outHead));
      s.outHead = 0;
    }
    loop_.SetEvents(s.fd.get(), POLLIN | POLLOUT);
  }
}

void Server::Kill(Session& s, const std::string& reason) {
  if (s.dead) return;
  if (!reason.empty()) Log("disconnecting client " + std::to_string(s.id) + ": " + reason);
  s.dead = true;
  loop_.Unwatch(s.fd.get());
  ScheduleReap();
}

void Server::ScheduleReap() {
  if (reapScheduled_) return;
  reapScheduled_ = true;
  loop_.AddTimer(0, [this] { Reap(); });
}

void Server::Reap() {
  reapScheduled_ = false;
  std::vector<std::string> signedOut;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    Session& s = *it->second;
    if (!s.dead) {
      ++it;
      continue;
    }
    if (s.loggedIn) {
      auto on = online_.find(FoldMail(s.mail));
      if (on != online_.end() && on->second == s.id) {
        online_.erase(on);
        signedOut.push_back(s.mail);
        Log(s.mail + " signed out");
      }
    }
    it = sessions_.erase(it);
  }
  // Told after the map is settled, so a broadcast that overflows a peer only schedules another reap.
  for (const std::string& mail : signedOut) BroadcastStatus(mail, mrim::STATUS_OFFLINE);
}

void Server::Housekeeping() {
  const int64_t now = EventLoop::NowMs();
  for (auto& [id, sp] : sessions_) {
    Session& s = *sp;
    if (s.dead) continue;
    const int64_t idleLimit = std::max<int64_t>(config_.minIdleTimeoutMs, int64_t{3000} * s.pingPeriod);
    if (s.closeAfterFlush) {
      if (now - (s.draining ? s.drainSince : s.lastInput) > 5000) Kill(s, "");
    } else if (s.partialSince != 0 && now - s.partialSince > config_.partialPacketTimeoutMs) {
      Kill(s, "stalled in the middle of a packet");
    } else if (!s.loggedIn && now - s.connectedAt > config_.loginTimeoutMs) {
      Kill(s, "no login");
    } else if (now - s.lastInput > idleLimit) {
      Kill(s, "silent for too long");
    }
  }
  std::vector<uint64_t> expired;
  for (auto& [id, c] : http_)
    if (now - c->openedAt > config_.httpTimeoutMs) expired.push_back(id);
  for (uint64_t id : expired) CloseHttp(id);
}

std::vector<std::string> Server::SignedIn() const {
  std::vector<std::string> mails;
  for (const auto& [folded, id] : online_) {
    auto it = sessions_.find(id);
    if (it != sessions_.end() && !it->second->dead) mails.push_back(it->second->mail);
  }
  return mails;
}

std::string Server::Control(const std::string& line) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> reply = promise->get_future();
  loop_.Post([this, line, promise] { promise->set_value(Execute(line)); });
  return reply.get();
}

std::string Server::Execute(const std::string& line) {
  std::istringstream words(line);
  std::string command, mail;
  words >> command;
  if (command.empty()) return "ERROR empty command";
  if (command == "help")
    return "OK commands: newmail MAIL SENDER SUBJECT... | params MAIL SECONDS | logout MAIL | search MAIL TEXT | who | stats";
  if (command == "stats") {
    return "OK sessions=" + std::to_string(sessions_.size()) + " signedin=" + std::to_string(SignedIn().size()) +
           " delivered=" + std::to_string(delivered_) + " receipts=" + std::to_string(receipts_);
  }
  if (command == "who") {
    std::string reply = "OK";
    for (const std::string& m : SignedIn()) reply += " " + m;
    return reply;
  }
  if (command != "newmail" && command != "params" && command != "logout" && command != "search")
    return "ERROR unknown command: " + command;
  words >> mail;
  Session* s = mail.empty() ? nullptr : OnlineSession(mail);
  if (!s) return "ERROR not signed in: " + mail;
  std::string rest;
  std::getline(words >> std::ws, rest);
  if (command == "newmail") {
    std::istringstream parts(rest);
    std::string sender, subject;
    parts >> sender;
    std::getline(parts >> std::ws, subject);
    if (sender.empty()) return "ERROR usage: newmail MAIL SENDER SUBJECT...";
    SendNewMail(*s, WireText(sender), WireText(subject));
    return "OK new mail for " + s->mail;
  }
  if (command == "params") {
    uint32_t seconds = 0;
    try {
      size_t used = 0;
      const unsigned long v = std::stoul(rest, &used);
      if (used != rest.size() || v > 86400) throw std::out_of_range("seconds");
      seconds = static_cast<uint32_t>(v);
    } catch (const std::exception&) {
      return "ERROR usage: params MAIL SECONDS (0 to 86400)";
    }
    s->pingPeriod = seconds;
    pworks::TPacketHeader h;
    pworks::TPayload p;
    pworks::PutUL(h, p, seconds);
    SendTo(*s, mrim::MRIM_CS_CONNECTION_PARAMS, 0, p, h.DataLength);
    return "OK ping period of " + s->mail + " is " + std::to_string(seconds) + " s";
  }
  if (command == "logout") {
    pworks::TPacketHeader h;
    pworks::TPayload p;
    pworks::PutUL(h, p, 0);
    SendTo(*s, mrim::MRIM_CS_LOGOUT, 0, p, h.DataLength);
    const std::string who = s->mail;
    s->closeAfterFlush = true;
    FlushSession(*s);
    return "OK logged out " + who;
  }
  SendSearchResult(*s, WireText(rest));
  return "OK search result sent to " + s->mail;
}

}  // namespace localserver
