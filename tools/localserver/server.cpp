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

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/codes.h"
#include "tools/localserver/wire_text.h"

namespace localserver {

namespace {
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kAcceptBurst = 64;
}  // namespace

Server::Server(Config config) : config_(std::move(config)), loop_(config_.clock) {
  if (config_.maxNotSignedIn == 0) config_.maxNotSignedIn = std::max<size_t>(1, config_.maxClients * 3 / 4);
  if (config_.echo && config_.directory.Find(config_.echoMail)) config_.echo = false;  // a real account wins
  AddEchoContact();
  IndexWatchers();
}

void Server::AddEchoContact() {
  if (!config_.echo) return;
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

bool Server::LoadState(std::string& error) {
  if (config_.statePath.empty()) return true;
  auto state = ReadStateFile(config_.statePath, error);
  if (!state) return false;
  for (ServiceState::Lists& lists : state->accounts) {
    Account* a = config_.directory.Find(lists.mail);
    if (!a) continue;  // an account no longer served
    a->unreadMails = lists.unreadMails;
    a->groups = std::move(lists.groups);
    a->contacts = std::move(lists.contacts);
    for (ContactEntry& c : a->contacts)
      if (c.group >= a->groups.size()) c.group = a->DefaultGroup();
  }
  for (ServiceState::Box& box : state->boxes) {
    OfflineBox& into = offline_[FoldMail(box.mail)];
    for (Stored& m : box.messages) {
      into.bytes += m.from.size() + m.text.size() + m.rtf.size();
      into.messages.push_back(std::move(m));
    }
    if (into.messages.empty()) offline_.erase(FoldMail(box.mail));
  }
  nextUidl_ = std::max<uint64_t>(state->nextUidl, 1);
  nextMsgId_ = std::max<uint32_t>(state->nextMessageId, 1);
  AddEchoContact();
  IndexWatchers();
  return true;
}

void Server::ScheduleSave() {
  if (config_.statePath.empty() || saveScheduled_) return;
  saveScheduled_ = true;
  loop_.AddTimer(0, [this] { SaveState(); });
}

void Server::AfterSave(std::function<void()> fn) {
  if (config_.statePath.empty()) {
    fn();
    return;
  }
  afterSave_.push_back(std::move(fn));
  ScheduleSave();
}

void Server::SaveState() {
  saveScheduled_ = false;
  if (config_.statePath.empty()) return;
  ServiceState state;
  state.nextUidl = nextUidl_;
  state.nextMessageId = nextMsgId_;
  for (const Account& a : config_.directory.accounts)
    state.accounts.push_back({a.mail, a.unreadMails, a.groups, a.contacts});
  for (const auto& [mail, box] : offline_)
    state.boxes.push_back({mail, std::vector<Stored>(box.messages.begin(), box.messages.end())});
  std::string error;
  if (!WriteStateFile(config_.statePath, state, error)) Log("the state was not saved: " + error);
  std::vector<std::function<void()>> waiting;
  waiting.swap(afterSave_);
  for (auto& fn : waiting) fn();
}

void Server::Shutdown() {
  // Nobody counts as online any more, so whatever a session holds goes to the stored messages.
  online_.clear();
  std::vector<Session*> open;
  for (auto& [id, s] : sessions_)
    if (!s->dead) open.push_back(s.get());
  for (Session* s : open) Kill(*s, "");
  SaveState();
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
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4096) != 0) {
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
  advertised_ = !config_.advertise.empty()  ? config_.advertise
                : config_.bind == "0.0.0.0" ? std::string("127.0.0.1")
                                            : config_.bind;
  loop_.Watch(redirectorFd_.get(), kReadable, [this](short) { AcceptRedirector(); });
  loop_.Watch(serverFd_.get(), kReadable, [this](short) { AcceptSession(); });
  loop_.Watch(avatarFd_.get(), kReadable, [this](short) { AcceptHttp(); });
  Start();
  return true;
}

void Server::Start() {
  if (started_) return;
  started_ = true;
  const int smallest =
      std::min({config_.partialPacketTimeoutMs, config_.loginTimeoutMs, config_.httpTimeoutMs, config_.closeGraceMs});
  tickMs_ = std::clamp(smallest / 2, 20, 1000);
  loop_.AddTimer(tickMs_, [this] { Tick(); });
  if (config_.newMailEverySeconds > 0) loop_.AddTimer(config_.newMailEverySeconds * 1000, [this] { MailTick(); });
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
    AddConnection(std::move(fd));
  }
}

void Server::AddConnection(platform::UniqueFd fd) {
  // Everyone gets in while the table has room. When it is full, connections that have not signed in
  // may hold only their share of it: past that share the oldest of them makes room for the newcomer,
  // so a flood of bare connections cannot keep real users out; otherwise the newcomer is turned away.
  bool turnAway = false;
  if (Occupied() >= config_.maxClients) {
    Session* oldest = nullptr;
    while (!oldest && !notSignedIn_.empty() && notSignedIn_.size() >= config_.maxNotSignedIn) {
      oldest = FindSession(*notSignedIn_.begin());
      if (!oldest) notSignedIn_.erase(notSignedIn_.begin());
    }
    if (oldest) {
      Log("client " + std::to_string(oldest->id) + " turned away to make room");
      Refuse(*oldest);
    } else {
      turnAway = true;
    }
  }
  auto s = std::make_unique<Session>();
  s->id = nextId_++;
  s->fd = std::move(fd);
  s->connectedAt = s->lastInput = loop_.Now();
  s->pingPeriod = config_.pingPeriodSeconds;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(s->fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    s->peerAddress = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
  }
  const uint64_t id = s->id;
  Session& added = *s;
  sessions_.emplace(id, std::move(s));
  loop_.Watch(added.fd.get(), kReadable, [this, id](short events) { OnSessionIo(id, events); });
  if (turnAway) {
    Log("connection refused: too many clients");
    Refuse(added);
    return;
  }
  notSignedIn_.insert(id);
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

void Server::OnSessionIo(uint64_t id, short events) {
  Session* s = FindSession(id);
  if (!s) return;
  if (events & kWritable) FlushSession(*s);
  if (!s->dead && (events & (kReadable | kHangUp | kError))) {
    // Everything the packets of one read make the service send leaves in one write per connection.
    batching_ = true;
    do {
      ReadSession(*s);
    } while (!s->dead && TlsPending(*s));
    FlushBatched();
  }
}

void Server::FlushBatched() {
  batching_ = false;
  std::vector<uint64_t> ids;
  ids.swap(toFlush_);
  for (uint64_t id : ids) {
    if (Session* s = FindSession(id)) {
      s->flushPending = false;
      FlushSession(*s);
    }
  }
}

void Server::ReadSession(Session& s) {
  uint8_t chunk[kReadChunk];
  const size_t cap = mrim::HEADER_SIZE + config_.maxPayload + kReadChunk;
  const size_t room = s.closing ? sizeof chunk : std::min(sizeof chunk, cap - s.in.size());
  const ssize_t got = Receive(s, chunk, room);
  if (got == 0) {
    s.endedCleanly = ReadEverything(s);
    Kill(s, "");
    return;
  }
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Kill(s, "");
    return;
  }
  // A connection on its way out has had its last answer: what it still sends is read away unseen
  // and keeps none of its time-outs from running.
  if (s.closing) return;
  s.lastInput = loop_.Now();
  s.in.insert(s.in.end(), chunk, chunk + got);
  size_t head = 0;
  if (!TakePackets(s, head)) return;
  if (OnePacketPerRead(s) && head > 0) head = s.in.size();  // the rest of this read is dropped
  s.in.erase(s.in.begin(), s.in.begin() + static_cast<std::ptrdiff_t>(head));
  if (s.in.empty()) {
    s.partialSince = 0;
  } else if (head > 0 || s.partialSince == 0) {
    s.partialSince = s.lastInput;
  }
}

bool Server::TakePackets(Session& s, size_t& head) {
  while (!s.dead && !s.closing && s.in.size() - head >= mrim::HEADER_SIZE) {
    const auto header = pworks::TPacketHeader::Decode(std::span<const uint8_t, 44>(s.in.data() + head, 44));
    if (header.Magic != mrim::CS_MAGIC) {
      Kill(s, "not an MRIM stream");
      return false;
    }
    if (header.DataLength > config_.maxPayload) {
      Kill(s, "packet too large (" + std::to_string(header.DataLength) + " bytes announced)");
      return false;
    }
    if (s.in.size() - head - mrim::HEADER_SIZE < header.DataLength) break;
    const std::span<const uint8_t> payload(s.in.data() + head + mrim::HEADER_SIZE, header.DataLength);
    HandlePacket(s, header, payload);
    head += mrim::HEADER_SIZE + header.DataLength;
    // Whatever came in the clear with the TLS request is dropped, as servers with TLS do.
    if (s.tls && !s.tls->Established()) head = s.in.size();
    if (OnePacketPerRead(s)) break;
  }
  if (s.dead) return false;
  if (s.closing) head = s.in.size();
  return true;
}

void Server::SendTo(Session& s, const protocol::PacketBuilder& packet) {
  if (s.dead) return;
  const size_t before = s.out.size();
  packet.AppendTo(s.out);
  const size_t added = s.out.size() - before;
  if (s.version != mrim::PROTO_VERSION) {
    // Answered in the session's revision: the header's version field, after the magic.
    for (size_t i = 0; i < 4; ++i) s.out[before + 4 + i] = static_cast<uint8_t>(s.version >> (8 * i));
  }
  s.queuedTotal += added;
  heldOutput_ += added;
  if (s.outputStuckSince == 0) s.outputStuckSince = loop_.Now();
  if (s.out.size() - s.outHead > config_.maxOutputBytes) {
    Kill(s, "not reading its input");
    return;
  }
  if (heldOutput_ > config_.maxHeldOutputBytes) {
    Kill(s, "the output held for all clients is at its budget");
    return;
  }
  if (batching_) {
    if (!s.flushPending) toFlush_.push_back(s.id);
    s.flushPending = true;
    return;
  }
  FlushSession(s);
}

void Server::FlushSession(Session& s) {
  while (s.outHead < s.out.size()) {
    const ssize_t n = Transmit(s, s.out.data() + s.outHead, s.out.size() - s.outHead);
    if (n > 0) {
      s.outHead += static_cast<size_t>(n);
      s.writtenTotal += static_cast<uint64_t>(n);
      heldOutput_ -= static_cast<size_t>(n);
      s.outputStuckSince = loop_.Now();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    Kill(s, "");
    return;
  }
  Delivered(s);
  if (s.dead) return;
  PumpOffline(s);
  if (s.dead) return;
  if (s.outHead == s.out.size()) {
    s.out.clear();
    s.outHead = 0;
    s.outputStuckSince = 0;
    if (s.closing && !s.draining) {
      // Closing with unread input would reset the connection and could destroy the last answer on
      // its way; so the write side is shut and the rest is read away until the peer closes.
      ::shutdown(s.fd.get(), SHUT_WR);
      s.draining = true;
    }
    loop_.SetEvents(s.fd.get(), kReadable);
  } else {
    if (s.outHead > 64 * 1024) {
      s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(s.outHead));
      s.outHead = 0;
    }
    loop_.SetEvents(s.fd.get(), kReadable | kWritable);
  }
}

void Server::Close(Session& s) {
  if (s.dead || s.closing) return;
  s.closing = true;
  s.closingSince = loop_.Now();
  FlushSession(s);
}

void Server::Refuse(Session& s) {
  if (s.dead || s.refused) return;
  notSignedIn_.erase(s.id);
  s.refused = true;
  ++refusing_;
  // The answer is far below any socket buffer, so it is written at once, even to a newcomer.
  SendTo(s, protocol::Build(protocol::LoginRej{kServerBusy}));
  Close(s);
  // Too many waiting for their peers to close: this one has its answer and is closed now.
  if (refusing_ > config_.maxRefusing) Kill(s, "");
}

void Server::Kill(Session& s, const std::string& reason) {
  if (s.dead) return;
  if (!reason.empty()) Log("disconnecting client " + std::to_string(s.id) + ": " + reason);
  s.dead = true;
  loop_.Unwatch(s.fd.get());
  heldOutput_ -= s.out.size() - s.outHead;
  s.out.clear();
  s.outHead = 0;
  notSignedIn_.erase(s.id);
  dead_.push_back(s.id);
  CutOff(s);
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
  std::vector<uint64_t> dead;
  dead.swap(dead_);
  for (uint64_t id : dead) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) continue;
    Session& s = *it->second;
    if (s.loggedIn) {
      auto on = online_.find(FoldMail(s.mail));
      if (on != online_.end() && on->second == s.id) {
        online_.erase(on);
        signedOut.push_back(s.mail);
        Log(s.mail + " signed out");
      }
    }
    if (s.refused) --refusing_;
    sessions_.erase(it);
  }
  // Told after the table is settled, so a broadcast that overflows a peer only schedules another reap.
  for (const std::string& mail : signedOut) BroadcastStatus(mail);
}

void Server::Housekeeping() {
  const int64_t now = loop_.Now();
  // Every limit applies to every connection, whatever state it is in.
  std::vector<std::pair<Session*, const char*>> expired;
  for (auto& [id, sp] : sessions_) {
    Session& s = *sp;
    if (s.dead) continue;
    const int64_t idleLimit = std::max<int64_t>(config_.minIdleTimeoutMs, int64_t{3000} * s.pingPeriod);
    if (s.closing && now - s.closingSince > config_.closeGraceMs) {
      expired.emplace_back(&s, "");
    } else if (s.partialSince != 0 && now - s.partialSince > config_.partialPacketTimeoutMs) {
      expired.emplace_back(&s, "stalled in the middle of a packet");
    } else if (!s.loggedIn && now - s.connectedAt > config_.loginTimeoutMs) {
      expired.emplace_back(&s, s.closing ? "" : "no login");
    } else if (now - s.lastInput > idleLimit) {
      expired.emplace_back(&s, "silent for too long");
    } else if (s.outputStuckSince != 0 && now - s.outputStuckSince > config_.outputStallTimeoutMs) {
      expired.emplace_back(&s, "its output has not drained");
    }
  }
  for (auto& [s, reason] : expired) Kill(*s, reason);
  std::vector<uint64_t> expiredHttp;
  for (auto& [id, c] : http_)
    if (now - c->openedAt > config_.httpTimeoutMs) expiredHttp.push_back(id);
  for (uint64_t id : expiredHttp) CloseHttp(id);
}

std::vector<std::string> Server::SignedIn() const {
  std::vector<std::string> mails;
  for (const auto& [folded, id] : online_) {
    auto it = sessions_.find(id);
    if (it != sessions_.end() && !it->second->dead) mails.push_back(it->second->mail);
  }
  return mails;
}

Counters Server::Count() const {
  Counters c;
  c.connections = Occupied();
  c.notSignedIn = notSignedIn_.size();
  c.signedIn = SignedIn().size();
  c.refusing = refusing_;
  c.heldOutput = heldOutput_;
  c.unacknowledged = keptCount_;
  c.unacknowledgedBytes = keptBytes_;
  for (const auto& [id, s] : sessions_) {
    if (s->dead) continue;
    c.largestOutput = std::max(c.largestOutput, s->out.size() - s->outHead);
    c.largestEchoBytes = std::max(c.largestEchoBytes, s->echoBytes);
    c.pendingEchoes += s->echoes.size();
    c.largestEchoQueue = std::max(c.largestEchoQueue, s->echoes.size());
  }
  for (const auto& [mail, box] : offline_) {
    c.offlineMessages += box.messages.size();
    c.largestOfflineBox = std::max(c.largestOfflineBox, box.messages.size());
    c.largestOfflineBytes = std::max(c.largestOfflineBytes, box.bytes);
  }
  c.watched = loop_.WatchedCount();
  c.delivered = delivered_;
  c.receipts = receipts_;
  return c;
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
    return "OK commands: newmail MAIL SENDER SUBJECT... | params MAIL SECONDS | logout MAIL | search MAIL TEXT | who | "
           "stats | contacts MAIL";
  if (command == "stats") {
    const Counters c = Count();
    return "OK sessions=" + std::to_string(c.connections) + " signedin=" + std::to_string(c.signedIn) +
           " notsignedin=" + std::to_string(c.notSignedIn) + " refusing=" + std::to_string(c.refusing) +
           " offline=" + std::to_string(c.offlineMessages) + " echoes=" + std::to_string(c.pendingEchoes) +
           " echobytes=" + std::to_string(c.largestEchoBytes) + " delivered=" + std::to_string(delivered_) +
           " receipts=" + std::to_string(receipts_);
  }
  if (command == "contacts") {
    words >> mail;
    const Account* a = config_.directory.Find(mail);
    if (!a) return "ERROR no such account: " + mail;
    return "OK" + ContactListText(*a);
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
    SendTo(*s, protocol::Build(protocol::ConnectionParams{seconds}));
    return "OK ping period of " + s->mail + " is " + std::to_string(seconds) + " s";
  }
  if (command == "logout") {
    SendTo(*s, protocol::Build(protocol::Logout{0}));
    const std::string who = s->mail;
    Close(*s);
    return "OK logged out " + who;
  }
  SendSearchResult(*s, WireText(rest));
  return "OK search result sent to " + s->mail;
}

}  // namespace localserver
