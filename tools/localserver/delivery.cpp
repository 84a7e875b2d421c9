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
protocol::Uidl WireUidl(uint64_t uidl) {
  protocol::Uidl bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(uidl >> (8 * i));
  return bytes;
}

size_t StoredSize(const std::string& from, const std::string& text, const std::string& rtf) {
  return from.size() + text.size() + rtf.size();
}

}  // namespace

Server::Stored Server::NewMessage(const std::string& from, uint32_t flags, const std::string& text,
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

void Server::Route(const std::string& recipient, Stored message, uint64_t senderId, uint32_t senderSeq) {
  if (Session* r = OnlineSession(recipient)) {
    if (!RoomToKeep(*r, StoredSize(message.from, message.text, message.rtf))) {
      if (senderId != 0) ReportStatus(senderId, senderSeq, kMessageLimitExceeded);
      return;
    }
    Deliver(*r, std::move(message), senderId, senderSeq, true);
    return;
  }
  if (!StoreOffline(recipient, std::move(message))) {
    if (senderId != 0) ReportStatus(senderId, senderSeq, kMessageLimitExceeded);
    return;
  }
  // Reported once it is in the state file, so a status 0 outlives a crash of the service.
  if (senderId != 0) AfterSave([this, senderId, senderSeq] { ReportStatus(senderId, senderSeq, kMessageDelivered); });
}

void Server::Reroute(const std::string& recipient, Stored message) {
  // Its sender was told it arrived: it goes to the recipient's session when there is room, and is
  // stored whatever the box holds otherwise (the bounds on kept messages bound that too).
  Session* r = OnlineSession(recipient);
  if (r && RoomToKeep(*r, StoredSize(message.from, message.text, message.rtf))) {
    Deliver(*r, std::move(message), 0, 0, true);
    return;
  }
  StoreOffline(recipient, std::move(message), true);
}

bool Server::RoomToKeep(const Session& s, size_t bytes) const {
  return s.keptCount < config_.maxUnacknowledged && s.keptBytes + bytes <= config_.maxUnacknowledgedBytes &&
         keptBytes_ + bytes <= config_.maxUnacknowledgedTotalBytes;
}

void Server::Release(Session& s, const Stored& message) {
  const size_t size = StoredSize(message.from, message.text, message.rtf);
  --s.keptCount;
  s.keptBytes -= size;
  --keptCount_;
  keptBytes_ -= size;
}

bool Server::StoreOffline(const std::string& recipient, Stored message, bool promised) {
  OfflineBox& box = offline_[FoldMail(recipient)];
  const size_t size = StoredSize(message.from, message.text, message.rtf);
  if (!promised && (box.messages.size() >= config_.maxOfflineMessages || box.bytes + size > config_.maxOfflineBytes)) {
    if (box.messages.empty()) offline_.erase(FoldMail(recipient));
    return false;
  }
  message.uidl = nextUidl_++;
  box.messages.push_back(std::move(message));
  box.bytes += size;
  ScheduleSave();
  return true;
}

void Server::Deliver(Session& to, Stored message, uint64_t senderId, uint32_t senderSeq, bool keep) {
  if (to.dead) {
    if (keep && !to.mail.empty()) {
      if (senderId == 0) {
        Reroute(to.mail, std::move(message));
      } else {
        Route(to.mail, std::move(message), senderId, senderSeq);
      }
    }
    return;
  }
  if (message.messageId == 0) {
    message.messageId = nextMsgId_++;
    if (nextMsgId_ == 0) nextMsgId_ = 1;
  }
  const uint32_t id = message.messageId;
  protocol::MessageAck ack;
  ack.msgId = id;
  ack.flags = message.flags;
  ack.from = message.from;
  ack.text = TextAs(message.text, message.wide, to.version >= mrim::PROTO_VERSION_1_16);
  ack.rtf = message.rtf;
  const PacketBuilder b = protocol::Build(ack, id);
  if (keep) {
    const size_t size = StoredSize(message.from, message.text, message.rtf);
    ++to.keptCount;
    to.keptBytes += size;
    ++keptCount_;
    keptBytes_ += size;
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
  SendTo(to, b);
}

void Server::Delivered(Session& s) {
  while (!s.inFlight.empty() && s.inFlight.front().end <= s.writtenTotal) {
    InFlight done = std::move(s.inFlight.front());
    s.inFlight.pop_front();
    if (done.keep) {
      ++delivered_;
      s.awaitingReceipt.push_back(std::move(done.message));
    }
    if (done.senderId != 0) ReportStatus(done.senderId, done.senderSeq, kMessageDelivered);
  }
}

void Server::HandleReceipt(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const protocol::MessageRecv receipt = protocol::MessageRecv::Parse(reader);
  const std::string& from = receipt.from;
  const uint32_t id = receipt.msgId;
  auto it = std::find_if(s.awaitingReceipt.begin(), s.awaitingReceipt.end(),
                         [&](const Stored& m) { return m.messageId == id && SameMail(m.from, from); });
  if (it == s.awaitingReceipt.end()) {
    // Not a kept message of this session's: it counts only when it names one it was sent lately.
    auto unkept = std::find(s.recentUnkept.begin(), s.recentUnkept.end(), id);
    if (unkept == s.recentUnkept.end()) return;
    s.recentUnkept.erase(unkept);
    ++receipts_;
    return;
  }
  ++receipts_;
  Release(s, *it);
  s.awaitingReceipt.erase(it);
  PumpOffline(s);
}

bool Server::ReadEverything(const Session& s) const {
  // Nothing queued here, and nothing in the socket that the peer has not taken.
  int unread = 0;
  return s.outHead == s.out.size() && ::ioctl(s.fd.get(), SIOCOUTQ, &unread) == 0 && unread == 0;
}

void Server::CutOff(Session& s) {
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
    Release(s, f.message);
    if (s.mail.empty()) continue;
    if (f.senderId == 0) {
      Reroute(s.mail, std::move(f.message));
    } else {
      Route(s.mail, std::move(f.message), f.senderId, f.senderSeq);
    }
  }
  for (Stored& m : unacknowledged) {
    Release(s, m);
    if (!s.endedCleanly && !s.mail.empty()) Reroute(s.mail, std::move(m));
  }
}

void Server::ReportStatus(uint64_t senderId, uint32_t seq, uint32_t status) {
  // Reports are queued and sent one after another, so a status that completes another delivery
  // never nests flushes inside flushes.
  reports_.push_back({senderId, seq, status});
  if (reporting_) return;
  reporting_ = true;
  while (!reports_.empty()) {
    const Report r = reports_.front();
    reports_.pop_front();
    Session* sender = FindSession(r.senderId);
    if (!sender || !sender->loggedIn) continue;
    SendTo(*sender, protocol::Build(protocol::MessageStatus{r.status}, r.seq));
  }
  reporting_ = false;
}

void Server::DeliverOffline(Session& s) {
  s.offlinePending = offline_.count(FoldMail(s.mail)) != 0;
  s.offlineUidlSent = 0;
  PumpOffline(s);
}

void Server::PumpOffline(Session& s) {
  // Stored messages go out as the connection takes them, half its output bound at a time, so a full
  // box can neither cut the recipient off nor keep it from signing in.
  if (!s.offlinePending || s.pumpingOffline || s.dead) return;
  s.pumpingOffline = true;
  const size_t room = config_.maxOutputBytes / 2;
  while (!s.dead && s.out.size() - s.outHead < room) {
    auto it = offline_.find(FoldMail(s.mail));
    if (it == offline_.end()) {
      s.offlinePending = false;
      break;
    }
    OfflineBox& box = it->second;
    if (config_.offlineDelivery == OfflineDelivery::Mail) {
      // Handed over as mails and kept until the client deletes each one by its UIDL.
      auto next = std::find_if(box.messages.begin(), box.messages.end(),
                               [&](const Stored& m) { return m.uidl > s.offlineUidlSent; });
      if (next == box.messages.end()) {
        s.offlinePending = false;
        break;
      }
      s.offlineUidlSent = next->uidl;
      protocol::OfflineMessageAck stored;
      stored.uidl = WireUidl(next->uidl);
      stored.message = OfflineMail(next->from, next->sentAt, next->flags, next->text, next->wide, next->messageId);
      SendTo(s, protocol::Build(stored));
      continue;
    }
    const Stored& front = box.messages.front();
    if (!RoomToKeep(s, StoredSize(front.from, front.text, front.rtf))) break;  // more as receipts come
    Stored m = std::move(box.messages.front());
    box.messages.pop_front();
    box.bytes -= StoredSize(m.from, m.text, m.rtf);
    if (box.messages.empty()) offline_.erase(it);
    ScheduleSave();
    m.flags |= mrim::MESSAGE_FLAG_OFFLINE;
    Deliver(s, std::move(m), 0, 0, true);
  }
  s.pumpingOffline = false;
}

void Server::EchoAnswer(Session& s, uint32_t flags, const std::string& text, uint32_t seq) {
  const std::string echo = config_.echoMail;
  if (flags & mrim::MESSAGE_FLAG_AUTHORIZE) {
    ReportStatus(s.id, seq, kMessageDelivered);
    if (Account* a = config_.directory.Find(s.mail))
      if (ContactEntry* c = a->FindContact(echo)) c->authorized = true;
    SendTo(s, protocol::Build(Presence(echo, echo, s), 0, s.version));
    return;
  }
  // The answer waits in the sender's own connection and counts against its output limit.
  if (s.echoes.size() >= config_.maxPendingEchoes ||
      s.out.size() - s.outHead + s.echoBytes + text.size() > config_.maxOutputBytes) {
    ReportStatus(s.id, seq, kMessageLimitExceeded);
    return;
  }
  ReportStatus(s.id, seq, kMessageDelivered);
  Deliver(s, NewMessage(echo, mrim::MESSAGE_FLAG_NOTIFY, " ", " ", false), 0, 0, false);
  if (s.dead) return;
  s.echoes.push_back({0, text, s.version >= mrim::PROTO_VERSION_1_16});
  s.echoBytes += text.size();
  const uint64_t id = s.id;
  loop_.AddTimer(config_.echoDelayMs, [this, id] { EchoDue(id); });
}

void Server::EchoDue(uint64_t sessionId) {
  Session* s = FindSession(sessionId);
  if (!s || s->echoes.empty()) return;
  PendingEcho answer = std::move(s->echoes.front());
  s->echoes.pop_front();
  s->echoBytes -= answer.text.size();
  Deliver(*s, NewMessage(config_.echoMail, 0, answer.text, " ", answer.wide), 0, 0, false);
}

}  // namespace localserver
