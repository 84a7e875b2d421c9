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
// Both the size of one read and the slack that readSession allows above the largest packet.
constexpr size_t kReadChunk = 16 * 1024;
// Limits how many connections one wake-up of a listener takes, so a flood of them leaves the loop
// time for the sessions already open; the rest wait in the listen backlog.
constexpr int kAcceptBurst = 64;
}  // namespace

// m_loop takes its clock from m_config, so m_config has to be declared before it in the class. A
// maxNotSignedIn of 0 means three quarters of maxClients, but at least 1: 100 clients give 75, and
// 1 client gives 0, raised to 1. The index is built last because it reads the contacts that
// addEchoContact adds.
Server::Server(Config config) : m_config(std::move(config)), m_loop(m_config.clock) {
  if (m_config.maxNotSignedIn == 0) m_config.maxNotSignedIn = std::max<size_t>(1, m_config.maxClients * 3 / 4);
  if (m_config.echo && m_config.directory.find(m_config.echoMail)) m_config.echo = false;  // a real account wins
  addEchoContact();
  indexWatchers();
}

// May run again at any time: an account that already lists the echo address is skipped. loadState
// relies on this after it has replaced the lists.
void Server::addEchoContact() {
  if (!m_config.echo) return;
  const std::string group = wireText("Боты");
  for (Account& a : m_config.directory.accounts) {
    if (a.findContact(m_config.echoMail)) continue;
    ContactEntry c;
    c.mail = m_config.echoMail;
    c.nick = wireText(m_config.echoNick);
    c.group = a.groupIndex(group);
    a.contacts.push_back(std::move(c));
  }
}

// With no state path there is nothing to load, which counts as success. If the file cannot be
// read, the accounts and boxes stay as they were and the caller gets false. An account that the
// file does not mention keeps the lists from its configuration.
bool Server::loadState(std::string& error) {
  if (m_config.statePath.empty()) return true;
  auto state = readStateFile(m_config.statePath, error);
  if (!state) return false;
  for (ServiceState::Lists& lists : state->accounts) {
    Account* a = m_config.directory.find(lists.mail);
    if (!a) continue;  // an account no longer served
    a->unreadMails = lists.unreadMails;
    a->groups = std::move(lists.groups);
    a->contacts = std::move(lists.contacts);
    // A group is an index into the account's groups, so one past the end is moved to the default
    // group: with 3 groups, index 3 no longer points at anything.
    for (ContactEntry& c : a->contacts)
      if (c.group >= a->groups.size()) c.group = a->defaultGroup();
  }
  for (ServiceState::Box& box : state->boxes) {
    // Boxes are keyed by the folded address, so two spellings of one address end up in one box.
    // The byte total is counted again from the messages, with the same sum that
    // handleDeleteOffline subtracts when one is removed.
    OfflineBox& into = m_offline[foldMail(box.mail)];
    for (Stored& m : box.messages) {
      into.bytes += m.from.size() + m.text.size() + m.rtf.size();
      into.messages.push_back(std::move(m));
    }
    if (into.messages.empty()) m_offline.erase(foldMail(box.mail));
  }
  // Both counters start at 1 or above; a message id of 0 means "none" to offlineMail.
  m_nextUidl = std::max<uint64_t>(state->nextUidl, 1);
  m_nextMsgId = std::max<uint32_t>(state->nextMessageId, 1);
  // The lists just loaded took the place of those the constructor had prepared, so the echo
  // contact and the index of watchers have to be made again.
  addEchoContact();
  indexWatchers();
  return true;
}

// Changes made in the same turn of the loop share one write: the first sets the flag and the
// timer, the others return here until saveState clears the flag.
void Server::scheduleSave() {
  if (m_config.statePath.empty() || m_saveScheduled) return;
  m_saveScheduled = true;
  m_loop.addTimer(0, [this] { saveState(); });
}

// Runs `fn` once the state has been written, or at once when no state is kept. It also runs after
// a write that failed, so it must not take the call as proof that the data is on disk.
void Server::afterSave(std::function<void()> fn) {
  if (m_config.statePath.empty()) {
    fn();
    return;
  }
  m_afterSave.push_back(std::move(fn));
  scheduleSave();
}

void Server::saveState() {
  // Cleared before anything else, so a change made by one of the waiting functions below schedules
  // a save of its own.
  m_saveScheduled = false;
  if (m_config.statePath.empty()) return;
  ServiceState state;
  state.nextUidl = m_nextUidl;
  state.nextMessageId = m_nextMsgId;
  for (const Account& a : m_config.directory.accounts)
    state.accounts.push_back({a.mail, a.unreadMails, a.groups, a.contacts});
  for (const auto& [mail, box] : m_offline)
    state.boxes.push_back({mail, std::vector<Stored>(box.messages.begin(), box.messages.end())});
  std::string error;
  if (!writeStateFile(m_config.statePath, state, error)) log("the state was not saved: " + error);
  // Swapped out before the calls: a function that calls afterSave again adds to the emptied member
  // and waits for the next save, and the vector being walked does not change.
  std::vector<std::function<void()>> waiting;
  waiting.swap(m_afterSave);
  for (auto& fn : waiting) fn();
}

void Server::shutdown() {
  // Nobody counts as online any more, so whatever a session holds goes to the stored messages.
  m_online.clear();
  // kill marks a session and leaves its removal to reap, so these pointers hold through the second
  // loop. The save after it is made directly and does not depend on the loop running another
  // timer.
  std::vector<Session*> open;
  for (auto& [id, s] : m_sessions)
    if (!s->dead) open.push_back(s.get());
  for (Session* s : open) kill(*s, "");
  saveState();
}

Server::~Server() = default;

void Server::log(const std::string& line) const {
  if (m_config.log) m_config.log(line);
}

// Opens one IPv4 listener on the configured address; a host name is refused. `bound` receives the
// port really in use, which differs from `port` when that is 0 and the system picks one.
bool Server::openListener(uint16_t port, platform::UniqueFd& fd, uint16_t& bound, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, m_config.bind.c_str(), &addr.sin_addr) != 1) {
    error = "not an IPv4 address: " + m_config.bind;
    return false;
  }
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Lets a restarted server bind its port again while connections of the previous run are still in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4096) != 0) {
    error = "cannot listen on " + m_config.bind + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return true;
}

// All three listeners are opened before the first is watched, so a port that is taken leaves no
// callback behind in the loop.
bool Server::listen(std::string& error) {
  if (!openListener(m_config.redirectorPort, m_redirectorFd, m_ports.redirector, error) ||
      !openListener(m_config.serverPort, m_serverFd, m_ports.server, error) ||
      !openListener(m_config.avatarPort, m_avatarFd, m_ports.avatar, error))
    return false;
  m_advertised = !m_config.advertise.empty()  ? m_config.advertise
                 : m_config.bind == "0.0.0.0" ? std::string("127.0.0.1")
                                              : m_config.bind;
  m_loop.watch(m_redirectorFd.get(), kReadable, [this](short) { acceptRedirector(); });
  m_loop.watch(m_serverFd.get(), kReadable, [this](short) { acceptSession(); });
  m_loop.watch(m_avatarFd.get(), kReadable, [this](short) { acceptHttp(); });
  start();
  return true;
}

// A second call does nothing; otherwise each one would start another chain of timers that renew
// themselves.
void Server::start() {
  if (m_started) return;
  m_started = true;
  const int smallest = std::min(
      {m_config.partialPacketTimeoutMs, m_config.loginTimeoutMs, m_config.httpTimeoutMs, m_config.closeGraceMs});
  // Half the shortest limit, so a time-out is noticed soon after it passes, kept between 20 and
  // 1000 ms: 100 ms gives a tick of 50, 30 ms gives 15 and so 20, and 5000 ms gives 2500 and so
  // 1000.
  m_tickMs = std::clamp(smallest / 2, 20, 1000);
  m_loop.addTimer(m_tickMs, [this] { tick(); });
  if (m_config.newMailEverySeconds > 0) m_loop.addTimer(m_config.newMailEverySeconds * 1000, [this] { mailTick(); });
}

void Server::tick() {
  housekeeping();
  m_loop.addTimer(m_tickMs, [this] { tick(); });
}

void Server::mailTick() {
  // A send may kill the session it goes to, but the entry stays in m_sessions until reap runs from
  // a timer, so the walk is not disturbed.
  for (auto& [id, s] : m_sessions)
    if (s->loggedIn && !s->dead) sendNewMail(*s, "robot@kestrix.test", wireText("Новое письмо"));
  m_loop.addTimer(m_config.newMailEverySeconds * 1000, [this] { mailTick(); });
}

// Each client gets one "address:port" line and the end of the stream, without being asked for
// anything. The descriptor closes at the end of each turn of the loop.
void Server::acceptRedirector() {
  const std::string line = m_advertised + ":" + std::to_string(m_ports.server) + "\n";
  for (int i = 0; i < kAcceptBurst; ++i) {
    platform::UniqueFd fd(::accept4(m_redirectorFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    // The line is far below any socket buffer: one send either takes it whole or the peer is gone.
    [[maybe_unused]] ssize_t n = ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
    ::shutdown(fd.get(), SHUT_WR);
  }
}

void Server::acceptSession() {
  for (int i = 0; i < kAcceptBurst; ++i) {
    platform::UniqueFd fd(::accept4(m_serverFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    addConnection(std::move(fd));
  }
}

void Server::addConnection(platform::UniqueFd fd) {
  // Everyone gets in while the table has room. When it is full, connections that have not signed in
  // may hold only their share of it: past that share the oldest of them makes room for the newcomer,
  // so a flood of bare connections cannot keep real users out; otherwise the newcomer is turned away.
  bool turnAway = false;
  if (occupied() >= m_config.maxClients) {
    Session* oldest = nullptr;
    // Ids rise with each connection, so the first entry is the oldest. Ids whose session is gone
    // are dropped until a live one turns up or the set falls below its share. With 100 clients and
    // a share of 75, a full table with 80 not signed in gives up the oldest of them; with 40, the
    // newcomer is refused.
    while (!oldest && !m_notSignedIn.empty() && m_notSignedIn.size() >= m_config.maxNotSignedIn) {
      oldest = findSession(*m_notSignedIn.begin());
      if (!oldest) m_notSignedIn.erase(m_notSignedIn.begin());
    }
    if (oldest) {
      log("client " + std::to_string(oldest->id) + " turned away to make room");
      refuse(*oldest);
    } else {
      turnAway = true;
    }
  }
  auto s = std::make_unique<Session>();
  s->id = m_nextId++;
  s->fd = std::move(fd);
  s->connectedAt = s->lastInput = m_loop.now();
  s->pingPeriod = m_config.pingPeriodSeconds;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // When the address cannot be read, peerAddress stays empty and the session goes on; handleLogin
  // reports it to the client as client.endpoint.
  if (::getpeername(s->fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    s->peerAddress = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
  }
  const uint64_t id = s->id;
  Session& added = *s;
  m_sessions.emplace(id, std::move(s));
  // The callback holds the id and not a pointer: an event that comes after the session has died
  // finds nothing in findSession and is ignored.
  m_loop.watch(added.fd.get(), kReadable, [this, id](short events) { onSessionIo(id, events); });
  // Even a newcomer who is turned away needs its place in the table and its watch, because the
  // answer and the orderly close go through the same path as for any session. It returns before
  // joining m_notSignedIn, so it cannot be chosen to make room.
  if (turnAway) {
    log("connection refused: too many clients");
    refuse(added);
    return;
  }
  m_notSignedIn.insert(id);
}

// A dead session counts as absent although it stays in the table until reap, so callers that look
// it up between the two cannot send to it.
Server::Session* Server::findSession(uint64_t id) {
  auto it = m_sessions.find(id);
  return it == m_sessions.end() || it->second->dead ? nullptr : it->second.get();
}

// The entry in m_online alone is not enough: handleLogin clears loggedIn on an older session
// before logging it out, and a dead one keeps its entry until reap.
Server::Session* Server::onlineSession(const std::string& mail) {
  auto it = m_online.find(foldMail(mail));
  if (it == m_online.end()) return nullptr;
  Session* s = findSession(it->second);
  return s && s->loggedIn ? s : nullptr;
}

void Server::onSessionIo(uint64_t id, short events) {
  Session* s = findSession(id);
  if (!s) return;
  // Writing comes first and may kill the session, hence the check before reading. Hang-ups and
  // errors also go to the read, which finds the end or the error and ends the session.
  if (events & kWritable) flushSession(*s);
  if (!s->dead && (events & (kReadable | kHangUp | kError))) {
    // Everything the packets of one read make the service send leaves in one write per connection.
    m_batching = true;
    // The TLS layer may hold data it has already taken from the socket; the loop would not report
    // the descriptor readable for that, so reading goes on until nothing is pending.
    do {
      readSession(*s);
    } while (!s->dead && tlsPending(*s));
    flushBatched();
  }
}

void Server::flushBatched() {
  // Switched off before the flushes, so packets that they cause are written directly and not put
  // on a list nobody would walk. Ids are kept because one flush may end a session further down the
  // list.
  m_batching = false;
  std::vector<uint64_t> ids;
  ids.swap(m_toFlush);
  for (uint64_t id : ids) {
    if (Session* s = findSession(id)) {
      s->flushPending = false;
      flushSession(*s);
    }
  }
}

void Server::readSession(Session& s) {
  uint8_t chunk[kReadChunk];
  // takePackets leaves less than a header and the largest payload in the buffer, so a full chunk
  // still fits. The room therefore does not shrink to 0, where a read of no bytes would look like
  // the peer's close.
  const size_t cap = mrim::HEADER_SIZE + m_config.maxPayload + kReadChunk;
  const size_t room = s.closing ? sizeof chunk : std::min(sizeof chunk, cap - s.in.size());
  const ssize_t got = receive(s, chunk, room);
  if (got == 0) {
    // Set before kill, because kill calls cutOff straight away and the mark would come too late
    // for it.
    s.endedCleanly = readEverything(s);
    kill(s, "");
    return;
  }
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) kill(s, "");
    return;
  }
  // A connection on its way out has had its last answer: what it still sends is read away unseen
  // and keeps none of its time-outs from running.
  if (s.closing) return;
  s.lastInput = m_loop.now();
  s.in.insert(s.in.end(), chunk, chunk + got);
  size_t head = 0;
  if (!takePackets(s, head)) return;
  if (onePacketPerRead(s) && head > 0) head = s.in.size();  // the rest of this read is dropped
  s.in.erase(s.in.begin(), s.in.begin() + static_cast<std::ptrdiff_t>(head));
  if (s.in.empty()) {
    // Times the unfinished packet at the end of the buffer. It starts again when this read
    // completed a packet, but not for bytes that complete none: a client that sends one byte at 0,
    // 1 and 2 s is still timed from 0 s and cannot put off the limit by trickling.
    s.partialSince = 0;
  } else if (head > 0 || s.partialSince == 0) {
    s.partialSince = s.lastInput;
  }
}

// Handles the whole packets in s.in and moves `head` past them; the caller erases that part
// afterwards. False means the session is dead and its buffer needs no more care. A closing session
// has the rest counted as consumed.
bool Server::takePackets(Session& s, size_t& head) {
  while (!s.dead && !s.closing && s.in.size() - head >= mrim::HEADER_SIZE) {
    const auto header = pworks::TPacketHeader::Decode(std::span<const uint8_t, 44>(s.in.data() + head, 44));
    if (header.Magic != mrim::CS_MAGIC) {
      kill(s, "not an MRIM stream");
      return false;
    }
    // Checked on the header alone, before the payload has arrived, so an announced size cannot
    // make the buffer grow beyond its cap.
    if (header.DataLength > m_config.maxPayload) {
      kill(s, "packet too large (" + std::to_string(header.DataLength) + " bytes announced)");
      return false;
    }
    if (s.in.size() - head - mrim::HEADER_SIZE < header.DataLength) break;
    // The span points into s.in, so nothing called by handlePacket may add to or erase from that
    // buffer; this is why consumed bytes are removed after the loop.
    const std::span<const uint8_t> payload(s.in.data() + head + mrim::HEADER_SIZE, header.DataLength);
    handlePacket(s, header, payload);
    head += mrim::HEADER_SIZE + header.DataLength;
    // Whatever came in the clear with the TLS request is dropped, as servers with TLS do.
    if (s.tls && !s.tls->established()) head = s.in.size();
    if (onePacketPerRead(s)) break;
  }
  if (s.dead) return false;
  if (s.closing) head = s.in.size();
  return true;
}

// Queues a packet and, outside a batch, tries to write it at once. It may kill the session, so a
// caller that goes on working with it has to look at `dead`; the object itself lives until reap.
void Server::sendTo(Session& s, const protocol::PacketBuilder& packet) {
  if (s.dead) return;
  const size_t before = s.out.size();
  packet.AppendTo(s.out);
  const size_t added = s.out.size() - before;
  if (s.version != mrim::PROTO_VERSION) {
    // Answered in the session's revision: the header's version field, after the magic.
    for (size_t i = 0; i < 4; ++i) s.out[before + 4 + i] = static_cast<uint8_t>(s.version >> (8 * i));
  }
  // A running position in the output: a packet that ends at queuedTotal 500 has been written once
  // writtenTotal reaches 500. m_heldOutput is the sum of unsent bytes over all sessions.
  s.queuedTotal += added;
  m_heldOutput += added;
  if (s.outputStuckSince == 0) s.outputStuckSince = m_loop.now();
  if (s.out.size() - s.outHead > m_config.maxOutputBytes) {
    kill(s, "not reading its input");
    return;
  }
  // The session whose packet takes the sum over the budget is the one cut off, however little it
  // holds itself.
  if (m_heldOutput > m_config.maxHeldOutputBytes) {
    kill(s, "the output held for all clients is at its budget");
    return;
  }
  if (m_batching) {
    // A session joins the list once per batch, however many packets it gets, and leaves with a
    // single flush.
    if (!s.flushPending) m_toFlush.push_back(s.id);
    s.flushPending = true;
    return;
  }
  flushSession(s);
}

void Server::flushSession(Session& s) {
  // Writes until the socket takes no more. Every write that moves forward renews outputStuckSince,
  // so a slow reader is not taken for a stuck one.
  while (s.outHead < s.out.size()) {
    const ssize_t n = transmit(s, s.out.data() + s.outHead, s.out.size() - s.outHead);
    if (n > 0) {
      s.outHead += static_cast<size_t>(n);
      s.writtenTotal += static_cast<uint64_t>(n);
      m_heldOutput -= static_cast<size_t>(n);
      s.outputStuckSince = m_loop.now();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    kill(s, "");
    return;
  }
  // Both calls can end the session, so `dead` is checked after each. Whether the output is empty
  // is asked after them and not before, since they may have queued more.
  delivered(s);
  if (s.dead) return;
  pumpOffline(s);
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
    m_loop.setEvents(s.fd.get(), kReadable);
  } else {
    // The written part is cut off once it passes 64 KiB, so that small writes do not each move all
    // that remains.
    if (s.outHead > 64 * 1024) {
      s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(s.outHead));
      s.outHead = 0;
    }
    // Writability is watched just while output is waiting; an idle socket is nearly always
    // writable and would wake the loop without end.
    m_loop.setEvents(s.fd.get(), kReadable | kWritable);
  }
}

// The orderly end: what is queued still goes out, and the session stays until the peer closes or
// closeGraceMs runs out. kill drops the output and ends it at once.
void Server::close(Session& s) {
  if (s.dead || s.closing) return;
  s.closing = true;
  s.closingSince = m_loop.now();
  flushSession(s);
}

void Server::refuse(Session& s) {
  if (s.dead || s.refused) return;
  m_notSignedIn.erase(s.id);
  // Pairs with the decrement in reap: the flag makes sure that each session is counted once and
  // taken off once.
  s.refused = true;
  ++m_refusing;
  // The answer is far below any socket buffer, so it is written at once, even to a newcomer.
  sendTo(s, protocol::Build(protocol::LoginRej{kServerBusy}));
  close(s);
  // Too many waiting for their peers to close: this one has its answer and is closed now.
  if (m_refusing > m_config.maxRefusing) kill(s, "");
}

// Ends a session without freeing it: callers up the stack may still hold a reference, so reap
// erases it from a timer. `dead` is set first, which makes nested calls to kill and sendTo return
// at once. The unsent bytes leave m_heldOutput before the buffer is cleared, or the shared budget
// would shrink for good.
void Server::kill(Session& s, const std::string& reason) {
  if (s.dead) return;
  if (!reason.empty()) log("disconnecting client " + std::to_string(s.id) + ": " + reason);
  s.dead = true;
  m_loop.unwatch(s.fd.get());
  m_heldOutput -= s.out.size() - s.outHead;
  s.out.clear();
  s.outHead = 0;
  m_notSignedIn.erase(s.id);
  m_dead.push_back(s.id);
  // Runs with `dead` already set, so onlineSession no longer returns this session as a recipient.
  cutOff(s);
  scheduleReap();
}

void Server::scheduleReap() {
  if (m_reapScheduled) return;
  m_reapScheduled = true;
  m_loop.addTimer(0, [this] { reap(); });
}

void Server::reap() {
  m_reapScheduled = false;
  std::vector<std::string> signedOut;
  std::vector<uint64_t> dead;
  // Taken out first, because the broadcasts below may kill more sessions; those go to the emptied
  // list and wait for the next reap.
  dead.swap(m_dead);
  for (uint64_t id : dead) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) continue;
    Session& s = *it->second;
    if (s.loggedIn) {
      auto on = m_online.find(foldMail(s.mail));
      // The address may belong to a newer session by now: if session 7 was replaced by 9, removing
      // 7 must leave the entry of 9 alone and announce nothing.
      if (on != m_online.end() && on->second == s.id) {
        m_online.erase(on);
        signedOut.push_back(s.mail);
        log(s.mail + " signed out");
      }
    }
    if (s.refused) --m_refusing;
    m_sessions.erase(it);
  }
  // Told after the table is settled, so a broadcast that overflows a peer only schedules another reap.
  for (const std::string& mail : signedOut) broadcastStatus(mail);
}

void Server::housekeeping() {
  const int64_t now = m_loop.now();
  // Every limit applies to every connection, whatever state it is in.
  std::vector<std::pair<Session*, const char*>> expired;
  for (auto& [id, sp] : m_sessions) {
    Session& s = *sp;
    if (s.dead) continue;
    // Three ping periods in milliseconds, but not below the configured minimum: a period of 30 s
    // allows 90000 ms of silence, and a period of 0 leaves just the minimum.
    const int64_t idleLimit = std::max<int64_t>(m_config.minIdleTimeoutMs, int64_t{3000} * s.pingPeriod);
    if (s.closing && now - s.closingSince > m_config.closeGraceMs) {
      expired.emplace_back(&s, "");
    } else if (s.partialSince != 0 && now - s.partialSince > m_config.partialPacketTimeoutMs) {
      expired.emplace_back(&s, "stalled in the middle of a packet");
    } else if (!s.loggedIn && now - s.connectedAt > m_config.loginTimeoutMs) {
      expired.emplace_back(&s, s.closing ? "" : "no login");
    } else if (now - s.lastInput > idleLimit) {
      expired.emplace_back(&s, "silent for too long");
    } else if (s.outputStuckSince != 0 && now - s.outputStuckSince > m_config.outputStallTimeoutMs) {
      expired.emplace_back(&s, "its output has not drained");
    }
  }
  // Killed after the walk; the pointers hold because kill does not erase entries. The HTTP
  // connections below are likewise gathered by id first and closed once m_http is no longer being
  // walked.
  for (auto& [s, reason] : expired) kill(*s, reason);
  std::vector<uint64_t> expiredHttp;
  for (auto& [id, c] : m_http)
    if (now - c->openedAt > m_config.httpTimeoutMs) expiredHttp.push_back(id);
  for (uint64_t id : expiredHttp) closeHttp(id);
}

std::vector<std::string> Server::signedIn() const {
  std::vector<std::string> mails;
  for (const auto& [folded, id] : m_online) {
    auto it = m_sessions.find(id);
    // An entry can outlast its session until reap, so dead ones are passed over. The address comes
    // from the session, in the account's own spelling, as the key is folded.
    if (it != m_sessions.end() && !it->second->dead) mails.push_back(it->second->mail);
  }
  return mails;
}

Counters Server::count() const {
  Counters c;
  c.connections = occupied();
  c.notSignedIn = m_notSignedIn.size();
  c.signedIn = signedIn().size();
  c.refusing = m_refusing;
  c.heldOutput = m_heldOutput;
  c.unacknowledged = m_keptCount;
  c.unacknowledgedBytes = m_keptBytes;
  for (const auto& [id, s] : m_sessions) {
    if (s->dead) continue;
    c.largestOutput = std::max(c.largestOutput, s->out.size() - s->outHead);
    c.largestEchoBytes = std::max(c.largestEchoBytes, s->echoBytes);
    c.pendingEchoes += s->echoes.size();
    c.largestEchoQueue = std::max(c.largestEchoQueue, s->echoes.size());
  }
  for (const auto& [mail, box] : m_offline) {
    c.offlineMessages += box.messages.size();
    c.largestOfflineBox = std::max(c.largestOfflineBox, box.messages.size());
    c.largestOfflineBytes = std::max(c.largestOfflineBytes, box.bytes);
  }
  c.watched = m_loop.watchedCount();
  c.delivered = m_delivered;
  c.receipts = m_receipts;
  return c;
}

// For other threads: the command runs on the loop, which owns the tables, and the caller blocks
// until the answer is there. Called on the loop's own thread it would wait for a task that the
// blocked loop cannot run. The promise is shared because it cannot be copied, while the lambda
// should be.
std::string Server::control(const std::string& line) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> reply = promise->get_future();
  m_loop.post([this, line, promise] { promise->set_value(execute(line)); });
  return reply.get();
}

std::string Server::execute(const std::string& line) {
  std::istringstream words(line);
  std::string command, mail;
  words >> command;
  if (command.empty()) return "ERROR empty command";
  if (command == "help")
    return "OK commands: newmail MAIL SENDER SUBJECT... | params MAIL SECONDS | logout MAIL | search MAIL TEXT | who | "
           "stats | contacts MAIL";
  if (command == "stats") {
    const Counters c = count();
    return "OK sessions=" + std::to_string(c.connections) + " signedin=" + std::to_string(c.signedIn) +
           " notsignedin=" + std::to_string(c.notSignedIn) + " refusing=" + std::to_string(c.refusing) +
           " offline=" + std::to_string(c.offlineMessages) + " echoes=" + std::to_string(c.pendingEchoes) +
           " echobytes=" + std::to_string(c.largestEchoBytes) + " delivered=" + std::to_string(m_delivered) +
           " receipts=" + std::to_string(m_receipts);
  }
  if (command == "contacts") {
    words >> mail;
    const Account* a = m_config.directory.find(mail);
    if (!a) return "ERROR no such account: " + mail;
    return "OK" + contactListText(*a);
  }
  if (command == "who") {
    std::string reply = "OK";
    for (const std::string& m : signedIn()) reply += " " + m;
    return reply;
  }
  // Refused before the address is read, so a mistyped command is not answered with "not signed
  // in".
  if (command != "newmail" && command != "params" && command != "logout" && command != "search")
    return "ERROR unknown command: " + command;
  words >> mail;
  Session* s = mail.empty() ? nullptr : onlineSession(mail);
  if (!s) return "ERROR not signed in: " + mail;
  std::string rest;
  // Skips the blanks before the text and keeps those inside it, so a subject or search text may
  // have several words.
  std::getline(words >> std::ws, rest);
  if (command == "newmail") {
    std::istringstream parts(rest);
    std::string sender, subject;
    parts >> sender;
    std::getline(parts >> std::ws, subject);
    if (sender.empty()) return "ERROR usage: newmail MAIL SENDER SUBJECT...";
    sendNewMail(*s, wireText(sender), wireText(subject));
    return "OK new mail for " + s->mail;
  }
  if (command == "params") {
    uint32_t seconds = 0;
    try {
      size_t used = 0;
      const unsigned long v = std::stoul(rest, &used);
      // Leftover characters are refused: "30x" uses 2 of 3. An empty text or letters make stoul
      // throw, and "-1" wraps to a huge value above 86400, so all of these end in the same usage
      // answer.
      if (used != rest.size() || v > 86400) throw std::out_of_range("seconds");
      seconds = static_cast<uint32_t>(v);
    } catch (const std::exception&) {
      return "ERROR usage: params MAIL SECONDS (0 to 86400)";
    }
    // Also moves the session's idle limit, which housekeeping works out from this period on each
    // tick.
    s->pingPeriod = seconds;
    sendTo(*s, protocol::Build(protocol::ConnectionParams{seconds}));
    return "OK ping period of " + s->mail + " is " + std::to_string(seconds) + " s";
  }
  if (command == "logout") {
    // Queued before close, which flushes the output and then shuts the write side.
    sendTo(*s, protocol::Build(protocol::Logout{0}));
    const std::string who = s->mail;
    close(*s);
    return "OK logged out " + who;
  }
  sendSearchResult(*s, wireText(rest));
  return "OK search result sent to " + s->mail;
}

}  // namespace localserver
