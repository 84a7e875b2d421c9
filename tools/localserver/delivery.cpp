// Server: getting messages to their recipients. A message to someone online is reported delivered
// once its bytes are in the recipient's socket, and kept until the recipient's client acknowledges
// it or signs off after reading it: a session that ends otherwise leaves its unacknowledged messages
// for the next sign-in, with the ids they were sent with. One whose recipient is cut off before it
// was written is routed again (or reported as not delivered when there is no room). Messages to
// someone away are stored; the echo contact answers after a delay, within its sender's limits.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <ctime>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/codes.h"
#include "tools/localserver/offline_mail.h"
#include "tools/localserver/server.h"
#include "tools/localserver/wire_text.h"

using namespace pworks;
using protocol::PacketBuilder;

namespace localserver {

namespace {

constexpr size_t kRecentUnkept = 64;

// A UIDL's 8 bytes as they go on the wire: its low half first, each half little-endian.
protocol::Uidl wireUidl(uint64_t uidl) {
  protocol::Uidl bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(uidl >> (8 * i));
  return bytes;
}

size_t storedSize(const std::string& from, const std::string& text, const std::string& rtf) {
  return from.size() + text.size() + rtf.size();
}

// What a packet adds to a connection's output.
size_t packetSize(const protocol::PacketBuilder& packet) { return mrim::HEADER_SIZE + packet.Header().DataLength; }

// Whether a packet of this size may join what the connection has queued: the first always may.
bool fitsOutput(size_t queued, size_t packet, size_t bound) { return queued == 0 || queued + packet <= bound; }

}  // namespace

Server::Stored Server::newMessage(const std::string& from, uint32_t flags, const std::string& text,
                                  const std::string& rtf, bool wide) {
  Stored m;
  m.wide = wide;
  m.from = from;
  m.flags = flags;
  m.text = text;
  m.rtf = rtf;
  m.sentAt = static_cast<int64_t>(std::time(nullptr));
  return m;
}

void Server::route(const std::string& recipient, Stored message, uint64_t senderId, uint32_t senderSeq) {
  if (Session* r = onlineSession(recipient)) {
    if (!roomToKeep(*r, storedSize(message.from, message.text, message.rtf))) {
      if (senderId != 0) reportStatus(senderId, senderSeq, kMessageLimitExceeded);
      return;
    }
    deliver(*r, std::move(message), senderId, senderSeq, true);
    return;
  }
  if (!storeOffline(recipient, std::move(message))) {
    if (senderId != 0) reportStatus(senderId, senderSeq, kMessageLimitExceeded);
    return;
  }
  // Reported once it is in the state file, so a status 0 outlives a crash of the service.
  if (senderId != 0) afterSave([this, senderId, senderSeq] { reportStatus(senderId, senderSeq, kMessageDelivered); });
}

void Server::reroute(const std::string& recipient, Stored message) {
  // Its sender was told it arrived: it goes to the recipient's session when there is room, and is
  // stored whatever the box holds otherwise (the bounds on kept messages bound that too).
  Session* r = onlineSession(recipient);
  if (r && roomToKeep(*r, storedSize(message.from, message.text, message.rtf))) {
    deliver(*r, std::move(message), 0, 0, true);
    return;
  }
  storeOffline(recipient, std::move(message), true);
}

bool Server::roomToKeep(const Session& s, size_t bytes) const {
  return s.keptCount < m_config.maxUnacknowledged && s.keptBytes + bytes <= m_config.maxUnacknowledgedBytes &&
         m_keptBytes + bytes <= m_config.maxUnacknowledgedTotalBytes;
}

void Server::release(Session& s, const Stored& message) {
  const size_t size = storedSize(message.from, message.text, message.rtf);
  --s.keptCount;
  s.keptBytes -= size;
  --m_keptCount;
  m_keptBytes -= size;
}

bool Server::storeOffline(const std::string& recipient, Stored message, bool promised) {
  OfflineBox& box = m_offline[foldMail(recipient)];
  const size_t size = storedSize(message.from, message.text, message.rtf);
  if (!promised &&
      (box.messages.size() >= m_config.maxOfflineMessages || box.bytes + size > m_config.maxOfflineBytes)) {
    if (box.messages.empty()) m_offline.erase(foldMail(recipient));
    return false;
  }
  message.uidl = m_nextUidl++;
  box.messages.push_back(std::move(message));
  box.bytes += size;
  scheduleSave();
  return true;
}

void Server::deliver(Session& to, Stored message, uint64_t senderId, uint32_t senderSeq, bool keep) {
  if (to.dead) {
    if (keep && !to.mail.empty()) {
      if (senderId == 0) {
        reroute(to.mail, std::move(message));
      } else {
        route(to.mail, std::move(message), senderId, senderSeq);
      }
    }
    return;
  }
  if (message.messageId == 0) {
    message.messageId = m_nextMsgId++;
    if (m_nextMsgId == 0) m_nextMsgId = 1;
  }
  const uint32_t id = message.messageId;
  protocol::MessageAck ack;
  ack.msgId = id;
  ack.flags = message.flags;
  ack.from = message.from;
  ack.text = textAs(message.text, message.wide, to.version >= mrim::PROTO_VERSION_1_16);
  ack.rtf = message.rtf;
  const PacketBuilder b = protocol::Build(ack, id);
  if (keep) {
    const size_t size = storedSize(message.from, message.text, message.rtf);
    ++to.keptCount;
    to.keptBytes += size;
    ++m_keptCount;
    m_keptBytes += size;
  } else {
    to.recentUnkept.push_back(id);
    if (to.recentUnkept.size() > kRecentUnkept) to.recentUnkept.pop_front();
  }
  InFlight flight;
  flight.end = to.queuedTotal + mrim::HEADER_SIZE + b.Header().DataLength;
  flight.senderId = senderId;
  flight.senderSeq = senderSeq;
  flight.keep = keep;
  flight.message = std::move(message);
  to.inFlight.push_back(std::move(flight));
  sendTo(to, b);
}

void Server::delivered(Session& s) {
  while (!s.inFlight.empty() && s.inFlight.front().end <= s.writtenTotal) {
    InFlight done = std::move(s.inFlight.front());
    s.inFlight.pop_front();
    if (done.keep) {
      ++m_delivered;
      s.awaitingReceipt.push_back(std::move(done.message));
    }
    if (done.senderId != 0) reportStatus(done.senderId, done.senderSeq, kMessageDelivered);
  }
}

void Server::handleReceipt(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const protocol::MessageRecv receipt = protocol::MessageRecv::Parse(reader);
  const std::string& from = receipt.from;
  const uint32_t id = receipt.msgId;
  auto it = std::find_if(s.awaitingReceipt.begin(), s.awaitingReceipt.end(),
                         [&](const Stored& m) { return m.messageId == id && sameMail(m.from, from); });
  if (it == s.awaitingReceipt.end()) {
    // Not a kept message of this session's: it counts only when it names one it was sent lately.
    auto unkept = std::find(s.recentUnkept.begin(), s.recentUnkept.end(), id);
    if (unkept == s.recentUnkept.end()) return;
    s.recentUnkept.erase(unkept);
    ++m_receipts;
    return;
  }
  ++m_receipts;
  release(s, *it);
  s.awaitingReceipt.erase(it);
  pumpOffline(s);
}

bool Server::readEverything(const Session& s) const {
  // Nothing queued here, and nothing in the socket that the peer has not taken.
  int unread = 0;
  return s.outHead == s.out.size() && ::ioctl(s.fd.get(), SIOCOUTQ, &unread) == 0 && unread == 0;
}

void Server::cutOff(Session& s) {
  // What was not written whole is routed again: to the account's newer session if it has one,
  // otherwise into its offline box. What was written and not acknowledged is kept for the account
  // too, unless the session ended cleanly after reading it.
  std::deque<InFlight> unsent;
  unsent.swap(s.inFlight);
  std::deque<Stored> unacknowledged;
  unacknowledged.swap(s.awaitingReceipt);
  s.echoes.clear();
  s.echoBytes = 0;
  for (InFlight& f : unsent) {
    if (!f.keep) continue;
    release(s, f.message);
    if (s.mail.empty()) continue;
    if (f.senderId == 0) {
      reroute(s.mail, std::move(f.message));
    } else {
      route(s.mail, std::move(f.message), f.senderId, f.senderSeq);
    }
  }
  for (Stored& m : unacknowledged) {
    release(s, m);
    if (!s.endedCleanly && !s.mail.empty()) reroute(s.mail, std::move(m));
  }
}

void Server::reportStatus(uint64_t senderId, uint32_t seq, uint32_t status) {
  // Reports are queued and sent one after another, so a status that completes another delivery
  // never nests flushes inside flushes.
  m_reports.push_back({senderId, seq, status});
  if (m_reporting) return;
  m_reporting = true;
  while (!m_reports.empty()) {
    const Report r = m_reports.front();
    m_reports.pop_front();
    Session* sender = findSession(r.senderId);
    if (!sender || !sender->loggedIn) continue;
    sendTo(*sender, protocol::Build(protocol::MessageStatus{r.status}, r.seq));
  }
  m_reporting = false;
}

void Server::deliverOffline(Session& s) {
  s.offlinePending = m_offline.count(foldMail(s.mail)) != 0;
  s.offlineUidlSent = 0;
  pumpOffline(s);
}

void Server::pumpOffline(Session& s) {
  // Stored messages go out as the connection takes them, half its output bound at a time and never
  // past it, so a full box can neither cut the recipient off nor keep it from signing in.
  if (!s.offlinePending || s.pumpingOffline || s.dead) return;
  s.pumpingOffline = true;
  const size_t room = m_config.maxOutputBytes / 2;
  while (!s.dead && s.out.size() - s.outHead < room) {
    auto it = m_offline.find(foldMail(s.mail));
    if (it == m_offline.end()) {
      s.offlinePending = false;
      break;
    }
    OfflineBox& box = it->second;
    if (m_config.offlineDelivery == OfflineDelivery::Mail) {
      // Handed over as mails and kept until the client deletes each one by its UIDL.
      auto next = std::find_if(box.messages.begin(), box.messages.end(),
                               [&](const Stored& m) { return m.uidl > s.offlineUidlSent; });
      if (next == box.messages.end()) {
        s.offlinePending = false;
        break;
      }
      protocol::OfflineMessageAck stored;
      stored.uidl = wireUidl(next->uidl);
      stored.message = offlineMail(next->from, next->sentAt, next->flags, next->text, next->wide, next->messageId);
      const protocol::PacketBuilder packet = protocol::Build(stored);
      if (!fitsOutput(s.out.size() - s.outHead, packetSize(packet), m_config.maxOutputBytes)) break;
      s.offlineUidlSent = next->uidl;
      sendTo(s, packet);
      continue;
    }
    const Stored& front = box.messages.front();
    if (!roomToKeep(s, storedSize(front.from, front.text, front.rtf))) break;  // more as receipts come
    // A big message waits until it fits beside what is queued, so a slow reader is never cut off by
    // its own stored messages; it goes as the output drains.
    protocol::MessageAck ack;
    ack.flags = front.flags | mrim::MESSAGE_FLAG_OFFLINE;
    ack.from = front.from;
    ack.text = textAs(front.text, front.wide, s.version >= mrim::PROTO_VERSION_1_16);
    ack.rtf = front.rtf;
    if (!fitsOutput(s.out.size() - s.outHead, packetSize(protocol::Build(ack, 0)), m_config.maxOutputBytes)) break;
    Stored m = std::move(box.messages.front());
    box.messages.pop_front();
    box.bytes -= storedSize(m.from, m.text, m.rtf);
    if (box.messages.empty()) m_offline.erase(it);
    scheduleSave();
    m.flags |= mrim::MESSAGE_FLAG_OFFLINE;
    deliver(s, std::move(m), 0, 0, true);
  }
  s.pumpingOffline = false;
}

void Server::echoAnswer(Session& s, uint32_t flags, const std::string& text, uint32_t seq) {
  const std::string echo = m_config.echoMail;
  if (flags & mrim::MESSAGE_FLAG_AUTHORIZE) {
    reportStatus(s.id, seq, kMessageDelivered);
    if (Account* a = m_config.directory.find(s.mail))
      if (ContactEntry* c = a->findContact(echo)) c->authorized = true;
    sendTo(s, protocol::Build(presence(echo, echo, s), 0, s.version));
    return;
  }
  // The answer waits in the sender's own connection and counts against its output limit.
  if (s.echoes.size() >= m_config.maxPendingEchoes ||
      s.out.size() - s.outHead + s.echoBytes + text.size() > m_config.maxOutputBytes) {
    reportStatus(s.id, seq, kMessageLimitExceeded);
    return;
  }
  reportStatus(s.id, seq, kMessageDelivered);
  deliver(s, newMessage(echo, mrim::MESSAGE_FLAG_NOTIFY, " ", " ", false), 0, 0, false);
  if (s.dead) return;
  s.echoes.push_back({0, text, s.version >= mrim::PROTO_VERSION_1_16});
  s.echoBytes += text.size();
  const uint64_t id = s.id;
  m_loop.addTimer(m_config.echoDelayMs, [this, id] { echoDue(id); });
}

void Server::echoDue(uint64_t sessionId) {
  Session* s = findSession(sessionId);
  if (!s || s->echoes.empty()) return;
  PendingEcho answer = std::move(s->echoes.front());
  s->echoes.pop_front();
  s->echoBytes -= answer.text.size();
  deliver(*s, newMessage(m_config.echoMail, 0, answer.text, " ", answer.wide), 0, 0, false);
}

}  // namespace localserver
