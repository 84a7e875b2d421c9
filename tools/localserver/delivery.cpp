// Server: getting messages to their recipients. A message to someone online is reported delivered
// once its bytes are in the recipient's socket; one whose recipient is cut off before that is kept
// for the next sign-in instead (or reported as not delivered when there is no room). Messages to
// someone away are stored; the echo contact answers after a delay, within its sender's limits.
#include <algorithm>
#include <ctime>

#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/codes.h"
#include "tools/localserver/offline_mail.h"
#include "tools/localserver/server.h"

using namespace pworks;
using protocol::PacketBuilder;

namespace localserver {

namespace {

size_t StoredSize(const std::string& from, const std::string& text, const std::string& rtf) {
  return from.size() + text.size() + rtf.size();
}

}  // namespace

Server::Stored Server::NewMessage(const std::string& from, uint32_t flags, const std::string& text,
                                  const std::string& rtf) {
  Stored m;
  m.from = from;
  m.flags = flags;
  m.text = text;
  m.rtf = rtf;
  m.sentAt = static_cast<int64_t>(std::time(nullptr));
  return m;
}

void Server::Route(const std::string& recipient, Stored message, uint64_t senderId, uint32_t senderSeq) {
  if (Session* r = OnlineSession(recipient)) {
    Deliver(*r, std::move(message), senderId, senderSeq, true);
    return;
  }
  const bool kept = StoreOffline(recipient, std::move(message));
  if (senderId != 0) ReportStatus(senderId, senderSeq, kept ? kMessageDelivered : kMessageLimitExceeded);
}

bool Server::StoreOffline(const std::string& recipient, Stored message) {
  OfflineBox& box = offline_[FoldMail(recipient)];
  const size_t size = StoredSize(message.from, message.text, message.rtf);
  if (box.messages.size() >= config_.maxOfflineMessages || box.bytes + size > config_.maxOfflineBytes) {
    if (box.messages.empty()) offline_.erase(FoldMail(recipient));
    return false;
  }
  message.uidl = nextUidl_++;
  box.messages.push_back(std::move(message));
  box.bytes += size;
  return true;
}

void Server::Deliver(Session& to, Stored message, uint64_t senderId, uint32_t senderSeq, bool keep) {
  if (to.dead) {
    if (keep && !to.mail.empty()) Route(to.mail, std::move(message), senderId, senderSeq);
    return;
  }
  const uint32_t id = nextMsgId_++;
  if (nextMsgId_ == 0) nextMsgId_ = 1;
  PacketBuilder b(mrim::MRIM_CS_MESSAGE_ACK, id);
  b.UL(id).UL(message.flags).LPS(message.from).LPS(message.text).LPS(message.rtf);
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
    const InFlight done = std::move(s.inFlight.front());
    s.inFlight.pop_front();
    if (done.keep) ++delivered_;
    if (done.senderId != 0) ReportStatus(done.senderId, done.senderSeq, kMessageDelivered);
  }
}

void Server::CutOff(Session& s) {
  // What was not written whole is routed again: to the account's newer session if it has one,
  // otherwise into its offline box.
  std::deque<InFlight> unsent;
  unsent.swap(s.inFlight);
  s.echoes.clear();
  s.echoBytes = 0;
  for (InFlight& f : unsent) {
    if (!f.keep || s.mail.empty()) continue;
    Route(s.mail, std::move(f.message), f.senderId, f.senderSeq);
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
    SendTo(*sender, PacketBuilder(mrim::MRIM_CS_MESSAGE_STATUS, r.seq).UL(r.status));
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
      SendTo(s, PacketBuilder(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK)
                    .UL(static_cast<uint32_t>(next->uidl))
                    .UL(static_cast<uint32_t>(next->uidl >> 32))
                    .LPS(OfflineMail(next->from, next->sentAt, next->flags, next->text)));
      continue;
    }
    Stored m = std::move(box.messages.front());
    box.messages.pop_front();
    box.bytes -= StoredSize(m.from, m.text, m.rtf);
    if (box.messages.empty()) offline_.erase(it);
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
    SendTo(s, PacketBuilder(mrim::MRIM_CS_USER_STATUS).UL(mrim::STATUS_ONLINE).LPS(echo));
    return;
  }
  // The answer waits in the sender's own connection and counts against its output limit.
  if (s.echoes.size() >= config_.maxPendingEchoes ||
      s.out.size() - s.outHead + s.echoBytes + text.size() > config_.maxOutputBytes) {
    ReportStatus(s.id, seq, kMessageLimitExceeded);
    return;
  }
  ReportStatus(s.id, seq, kMessageDelivered);
  Deliver(s, NewMessage(echo, mrim::MESSAGE_FLAG_NOTIFY, " ", " "), 0, 0, false);
  if (s.dead) return;
  s.echoes.push_back({0, text});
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
  Deliver(*s, NewMessage(config_.echoMail, 0, answer.text, " "), 0, 0, false);
}

}  // namespace localserver
