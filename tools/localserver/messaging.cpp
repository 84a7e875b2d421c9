// Server: the MRIM packets after framing: greeting, login, contact list, presence, messages with
// delivery status and offline storage, typing notices, authorization, contact removal, mail notices,
// search results, and the built-in echo contact.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <ctime>

#include "protocol/mrim.h"
#include "tools/localserver/wire_text.h"
#include "tools/localserver/server.h"

using namespace pworks;

namespace localserver {

namespace {

// Delivery statuses and contact-operation results this service sends.
constexpr uint32_t kMessageDelivered = 0x0000;
constexpr uint32_t kMessageNoUser = 0x8001;
constexpr uint32_t kMessageLimitExceeded = 0x8004;
constexpr uint32_t kContactOpSuccess = 0;
constexpr uint32_t kContactOpNoSuchUser = 3;
constexpr uint32_t kLogoutOtherSignIn = 0x10;
constexpr uint32_t kAuthorizeAck = 0x1021;
constexpr uint32_t kNotAuthorized = 0x1;  // server flag of a contact entry
constexpr const char* kLoginRejected = "Invalid login";
// Group entries carry one extra UL (member count); contact entries carry six extra fields.
constexpr const char* kGroupMask = "usu";
constexpr const char* kContactMask = "uussuussssus";

bool SamePassword(const std::string& a, const std::string& b) {
  // Runs over the longer text whatever the contents, so timing says little about the password.
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

uint32_t NormalizeStatus(uint32_t wire) {
  if (wire & mrim::STATUS_FLAG_INVISIBLE) return mrim::STATUS_INVISIBLE_OWN;
  if (wire & mrim::STATUS_AWAY) return mrim::STATUS_AWAY;
  return mrim::STATUS_ONLINE;  // a sign-in "offline" is taken as online
}

const char* StatusUri(uint32_t status) {
  if (status & mrim::STATUS_FLAG_INVISIBLE) return "STATUS_INVISIBLE";
  if (status & mrim::STATUS_AWAY) return "STATUS_AWAY";
  if (status & mrim::STATUS_ONLINE) return "STATUS_ONLINE";
  return "STATUS_OFFLINE";
}

// An address from the network, safe to put in a log line.
std::string Printable(const std::string& mail) { return IsPlainMail(mail) ? mail : std::string("<not an address>"); }

struct Builder {
  TPacketHeader h;
  TPayload p;
  Builder& UL(uint32_t v) {
    PutUL(h, p, v);
    return *this;
  }
  Builder& LPS(const std::string& s) {
    PutLPS(h, p, s);
    return *this;
  }
};

}  // namespace

bool Server::IsEcho(const std::string& mail) const { return config_.echo && SameMail(mail, config_.echoMail); }

uint32_t Server::VisibleStatus(const std::string& mail) {
  if (IsEcho(mail)) return mrim::STATUS_ONLINE;
  Session* s = OnlineSession(mail);
  if (!s) return mrim::STATUS_OFFLINE;
  return (s->status & mrim::STATUS_FLAG_INVISIBLE) ? mrim::STATUS_OFFLINE : s->status;
}

void Server::HandlePacket(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  switch (h.MsgType) {
    case mrim::MRIM_CS_HELLO: {
      Builder b;
      b.UL(s.pingPeriod);
      SendTo(s, mrim::MRIM_CS_HELLO_ACK, h.Seq, b.p, b.h.DataLength);
      return;
    }
    case mrim::MRIM_CS_PING:
      return;
    case mrim::MRIM_CS_LOGIN2:
      if (!s.loggedIn) HandleLogin(s, h, p);
      return;
    default:
      break;
  }
  if (!s.loggedIn) {
    if (++s.preLoginPackets > config_.preLoginPacketLimit) Kill(s, "too many packets before login");
    return;
  }
  switch (h.MsgType) {
    case mrim::MRIM_CS_MESSAGE: HandleMessage(s, h, p); break;
    case mrim::MRIM_CS_CHANGE_STATUS: HandleChangeStatus(s, h, p); break;
    case mrim::MRIM_CS_AUTHORIZE: HandleAuthorize(s, h, p); break;
    case mrim::MRIM_CS_MODIFY_CONTACT: HandleModifyContact(s, h, p); break;
    case mrim::MRIM_CS_MESSAGE_RECV: ++receipts_; break;  // receipts need no answer
    default: break;                          // anything else is not served here
  }
}

void Server::HandleLogin(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const std::string mail = GetLPS(h, p, cursor);
  const std::string password = GetLPS(h, p, cursor);
  const uint32_t status = GetUL(h, p, cursor);
  Account* account = config_.directory.Find(mail);
  // Compared even for an unknown address, so the answer's timing does not tell which one failed.
  const bool passwordOk = SamePassword(account ? account->password : std::string(" "), password);
  if (!account || !passwordOk) {
    Log("login rejected for " + Printable(mail));
    Builder b;
    b.LPS(kLoginRejected);
    SendTo(s, mrim::MRIM_CS_LOGIN_REJ, h.Seq, b.p, b.h.DataLength);
    s.closeAfterFlush = true;
    FlushSession(s);
    return;
  }
  if (Session* old = OnlineSession(account->mail)) {
    Builder b;
    b.UL(kLogoutOtherSignIn);
    SendTo(*old, mrim::MRIM_CS_LOGOUT, 0, b.p, b.h.DataLength);
    old->loggedIn = false;
    old->closeAfterFlush = true;
    FlushSession(*old);
    Log(account->mail + " signed in elsewhere; the older session is logged out");
  }
  s.loggedIn = true;
  s.mail = account->mail;
  s.status = NormalizeStatus(status);
  online_[FoldMail(account->mail)] = s.id;
  Log(account->mail + " signed in");

  SendTo(s, mrim::MRIM_CS_LOGIN_ACK, h.Seq, {}, 0);
  Builder box;
  box.UL(account->unreadMails);
  SendTo(s, mrim::MRIM_CS_MAILBOX_STATUS, 0, box.p, box.h.DataLength);

  std::string endpoint;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(s.fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    endpoint = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
  }
  Builder info;
  info.LPS("MESSAGES.TOTAL").LPS(std::to_string(account->unreadMails));
  info.LPS("MESSAGES.UNREAD").LPS(std::to_string(account->unreadMails));
  info.LPS("MRIM.NICKNAME").LPS(account->nick);
  info.LPS("client.endpoint").LPS(endpoint);
  SendTo(s, mrim::MRIM_CS_USER_INFO, 0, info.p, info.h.DataLength);

  SendContactList(s, *account);
  DeliverOffline(s);
  BroadcastStatus(account->mail, VisibleStatus(account->mail));
}

void Server::SendContactList(Session& s, Account& account) {
  Builder b;
  b.UL(0).UL(static_cast<uint32_t>(account.groups.size())).LPS(kGroupMask).LPS(kContactMask);
  for (size_t g = 0; g < account.groups.size(); ++g) {
    uint32_t members = 0;
    for (const ContactEntry& c : account.contacts) members += c.group == g ? 1u : 0u;
    b.UL(0).LPS(account.groups[g]).UL(members);
  }
  for (const ContactEntry& c : account.contacts) {
    const uint32_t status = c.authorized ? VisibleStatus(c.mail) : mrim::STATUS_OFFLINE;
    b.UL(c.flags).UL(c.group).LPS(c.mail).LPS(c.nick).UL(c.authorized ? 0 : kNotAuthorized).UL(status);
    b.LPS("").LPS(StatusUri(status)).LPS("").LPS("").UL(0).LPS("");
  }
  SendTo(s, mrim::MRIM_CS_CONTACT_LIST2, 0, b.p, b.h.DataLength);
}

void Server::DeliverOffline(Session& s) {
  auto it = offline_.find(FoldMail(s.mail));
  if (it == offline_.end()) return;
  OfflineBox box = std::move(it->second);
  offline_.erase(it);
  for (const Stored& m : box.messages) Deliver(m.from, s, m.flags | mrim::MESSAGE_FLAG_OFFLINE, m.text, m.rtf);
}

void Server::Deliver(const std::string& from, Session& to, uint32_t flags, const std::string& text,
                     const std::string& rtf) {
  const uint32_t id = nextMsgId_++;
  if (nextMsgId_ == 0) nextMsgId_ = 1;
  Builder b;
  b.UL(id).UL(flags).LPS(from).LPS(text).LPS(rtf);
  SendTo(to, mrim::MRIM_CS_MESSAGE_ACK, id, b.p, b.h.DataLength);
  ++delivered_;
}

void Server::HandleMessage(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  // A client may ask for a typing notice, an authorization request or no receipt; the offline and
  // system marks are the service's own and never pass from one user to another.
  const uint32_t flags =
      GetUL(h, p, cursor) & (mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NOTIFY | mrim::MESSAGE_FLAG_NORECV);
  const std::string to = GetLPS(h, p, cursor);
  const std::string text = GetLPS(h, p, cursor);
  const std::string rtf = GetLPS(h, p, cursor);
  const bool typing = (flags & mrim::MESSAGE_FLAG_NOTIFY) != 0;
  auto status = [&](uint32_t value) {
    if (typing) return;  // typing notices get no delivery status
    Builder b;
    b.UL(value);
    SendTo(s, mrim::MRIM_CS_MESSAGE_STATUS, h.Seq, b.p, b.h.DataLength);
  };
  if (IsEcho(to)) {
    if (typing) return;
    status(kMessageDelivered);
    EchoAnswer(s.mail, flags, text);
    return;
  }
  Account* recipient = config_.directory.Find(to);
  if (!recipient) {
    status(kMessageNoUser);
    return;
  }
  if ((flags & mrim::MESSAGE_FLAG_AUTHORIZE) != 0) {
    // Asking for authorization puts the recipient in the sender's list until it is granted.
    Account* sender = config_.directory.Find(s.mail);
    if (sender && !sender->FindContact(recipient->mail)) {
      ContactEntry c;
      c.mail = recipient->mail;
      c.nick = recipient->nick;
      c.group = sender->groups.empty() ? sender->GroupIndex(WireText("Контакты")) : 0;
      c.authorized = false;
      sender->contacts.push_back(std::move(c));
    }
  }
  if (Session* r = OnlineSession(recipient->mail)) {
    Deliver(s.mail, *r, flags, text, rtf);
    status(kMessageDelivered);
    return;
  }
  if (typing) return;  // a typing notice for someone away is simply dropped
  OfflineBox& box = offline_[FoldMail(recipient->mail)];
  const size_t size = s.mail.size() + text.size() + rtf.size();
  if (box.messages.size() >= config_.maxOfflineMessages || box.bytes + size > config_.maxOfflineBytes) {
    status(kMessageLimitExceeded);
    return;
  }
  box.messages.push_back({s.mail, flags, text, rtf});
  box.bytes += size;
  status(kMessageDelivered);
}

void Server::EchoAnswer(const std::string& to, uint32_t flags, const std::string& text) {
  Session* s = OnlineSession(to);
  if (!s) return;
  const std::string echo = config_.echoMail;
  if (flags & mrim::MESSAGE_FLAG_AUTHORIZE) {
    if (Account* a = config_.directory.Find(to))
      if (ContactEntry* c = a->FindContact(echo)) c->authorized = true;
    Builder b;
    b.UL(mrim::STATUS_ONLINE).LPS(echo);
    SendTo(*s, mrim::MRIM_CS_USER_STATUS, 0, b.p, b.h.DataLength);
    return;
  }
  Deliver(echo, *s, mrim::MESSAGE_FLAG_NOTIFY, " ", " ");
  const std::string mail = s->mail;
  loop_.AddTimer(config_.echoDelayMs, [this, mail, echo, text] {
    if (Session* r = OnlineSession(mail)) Deliver(echo, *r, 0, text, " ");
  });
}

void Server::BroadcastStatus(const std::string& mail, uint32_t status) {
  for (auto& [id, sp] : sessions_) {
    Session& w = *sp;
    if (w.dead || !w.loggedIn || SameMail(w.mail, mail)) continue;
    Account* a = config_.directory.Find(w.mail);
    const ContactEntry* c = a ? a->FindContact(mail) : nullptr;
    if (!c || !c->authorized) continue;
    Builder b;
    b.UL(status).LPS(c->mail);
    SendTo(w, mrim::MRIM_CS_USER_STATUS, 0, b.p, b.h.DataLength);
  }
}

void Server::HandleChangeStatus(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t wire = GetUL(h, p, cursor);
  const uint32_t status = wire == mrim::STATUS_OFFLINE ? mrim::STATUS_OFFLINE : NormalizeStatus(wire);
  if (status == mrim::STATUS_OFFLINE) {
    Kill(s, "");  // going offline ends the session; the reap tells the others
    return;
  }
  if (status == s.status) return;
  s.status = status;
  BroadcastStatus(s.mail, VisibleStatus(s.mail));
}

void Server::HandleAuthorize(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const std::string granted = GetLPS(h, p, cursor);
  Account* other = config_.directory.Find(granted);
  Account* self = config_.directory.Find(s.mail);
  if (!other || !self) return;
  ContactEntry* c = other->FindContact(self->mail);
  if (!c) {
    ContactEntry entry;
    entry.mail = self->mail;
    entry.nick = self->nick;
    entry.group = other->groups.empty() ? other->GroupIndex(WireText("Контакты")) : 0;
    other->contacts.push_back(std::move(entry));
    c = &other->contacts.back();
  }
  c->authorized = true;
  if (Session* o = OnlineSession(other->mail)) {
    Builder ack;
    ack.LPS(self->mail);
    SendTo(*o, kAuthorizeAck, 0, ack.p, ack.h.DataLength);
    Builder st;
    st.UL(VisibleStatus(self->mail)).LPS(self->mail);
    SendTo(*o, mrim::MRIM_CS_USER_STATUS, 0, st.p, st.h.DataLength);
  }
}

void Server::HandleModifyContact(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t id = GetUL(h, p, cursor);
  const uint32_t flags = GetUL(h, p, cursor);
  const uint32_t group = GetUL(h, p, cursor);
  const std::string mail = GetLPS(h, p, cursor);
  const std::string nick = GetLPS(h, p, cursor);
  Account* a = config_.directory.Find(s.mail);
  uint32_t result = kContactOpNoSuchUser;
  if (a) {
    // Contact ids count from 20 in list order; the address, when given, decides.
    auto it = a->contacts.end();
    if (!mail.empty()) {
      for (it = a->contacts.begin(); it != a->contacts.end(); ++it)
        if (SameMail(it->mail, mail)) break;
    } else if (id >= 20 && id - 20 < a->contacts.size()) {
      it = a->contacts.begin() + (id - 20);
    }
    if (it != a->contacts.end()) {
      if (flags & mrim::CONTACT_FLAG_REMOVED) {
        a->contacts.erase(it);
      } else {
        if (!nick.empty()) it->nick = nick;
        if (group < a->groups.size()) it->group = group;
        it->flags = flags & (mrim::CONTACT_FLAG_INVISIBLE | mrim::CONTACT_FLAG_VISIBLE | mrim::CONTACT_FLAG_IGNORE);
      }
      result = kContactOpSuccess;
    }
  }
  Builder b;
  b.UL(result);
  SendTo(s, mrim::MRIM_CS_MODIFY_CONTACT_ACK, h.Seq, b.p, b.h.DataLength);
}

void Server::SendNewMail(Session& s, const std::string& sender, const std::string& subject) {
  Account* a = config_.directory.Find(s.mail);
  if (!a) return;
  ++a->unreadMails;
  Builder mail;
  mail.LPS(sender).LPS(subject).UL(static_cast<uint32_t>(std::time(nullptr))).UL(a->unreadMails);
  SendTo(s, mrim::MRIM_CS_NEW_MAIL, 0, mail.p, mail.h.DataLength);
  Builder box;
  box.UL(a->unreadMails);
  SendTo(s, mrim::MRIM_CS_MAILBOX_STATUS, 0, box.p, box.h.DataLength);
}

void Server::SendSearchResult(Session& s, const std::string& query) {
  static const char* const kFields[15] = {"Username", "Domain",    "Nickname", "FirstName", "LastName",
                                          "Sex",      "Birthday",  "City_id",  "Location",  "Zodiac",
                                          "BMonth",   "BDay",      "Country_id", "Phone",   "mrim_status"};
  Builder b;
  b.UL(1).UL(15).UL(50).UL(static_cast<uint32_t>(std::time(nullptr)));
  for (const char* f : kFields) b.LPS(f);
  for (const Account& a : config_.directory.accounts) {
    if (a.mail.find(query) == std::string::npos && a.nick.find(query) == std::string::npos) continue;
    const size_t at = a.mail.find('@');
    b.LPS(a.mail.substr(0, at)).LPS(a.mail.substr(at + 1)).LPS(a.nick);
    for (int i = 0; i < 11; ++i) b.LPS("");
    b.LPS(std::to_string(VisibleStatus(a.mail)));
  }
  SendTo(s, mrim::MRIM_CS_ANKETA_INFO, 0, b.p, b.h.DataLength);
}

}  // namespace localserver
