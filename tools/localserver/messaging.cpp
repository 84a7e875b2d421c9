// Server: the MRIM packets after framing: greeting, login, contact list, messages, status changes,
// authorization, contact removal, deleting offline messages, mail notices and search results.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/codes.h"
#include "tools/localserver/server.h"
#include "tools/localserver/wire_text.h"

using namespace pworks;
using protocol::PacketBuilder;

namespace localserver {

namespace {

constexpr uint32_t kLogoutOtherSignIn = 0x10;
constexpr const char* kLoginRejected = "Invalid login";

bool samePassword(const std::string& a, const std::string& b) {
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

// `typed`: the packet carries a status type, so a status "with a type" (4) is kept as such.
uint32_t normalizeStatus(uint32_t wire, bool typed) {
  if (wire & mrim::STATUS_FLAG_INVISIBLE) return wire;  // kept as it came: only one value is hidden
  if (wire & mrim::STATUS_AWAY) return mrim::STATUS_AWAY;
  if (typed && wire == mrim::STATUS_OTHER) return mrim::STATUS_OTHER;
  return mrim::STATUS_ONLINE;  // a sign-in "offline" is taken as online
}

const char* plainType(uint32_t status) {
  if (status & mrim::STATUS_FLAG_INVISIBLE) return mrim::STATUS_TYPE_INVISIBLE;
  return status == mrim::STATUS_AWAY ? mrim::STATUS_TYPE_AWAY : mrim::STATUS_TYPE_ONLINE;
}

bool validType(const std::string& type) {
  if (type.empty() || type.size() > 32) return false;
  for (const char c : type)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The session's status and its type and texts (UTF-16LE on the wire, UTF-8 here, cut to what
// servers take), from a packet that carries them or, with `given` null, from the status alone.
void takeStatus(uint32_t& status, protocol::StatusText& text, const protocol::StatusText* given) {
  text = {};
  if (given && status == mrim::STATUS_OTHER && !validType(given->type)) status = mrim::STATUS_ONLINE;
  text.type = status == mrim::STATUS_OTHER && given ? given->type : plainType(status);
  if (!given) return;
  text.title = protocol::utf8Prefix(protocol::utf16leToUtf8(given->title), mrim::STATUS_TITLE_MAX);
  text.description = protocol::utf8Prefix(protocol::utf16leToUtf8(given->description), mrim::STATUS_DESCRIPTION_MAX);
}

// The revision a session is answered in: 1.13 for anything before 1.14 or of another major
// version, at most 1.16.
uint32_t servedVersion(uint32_t version) {
  if ((version >> 16) != 1 || version < mrim::PROTO_VERSION_1_14) return mrim::PROTO_VERSION;
  return std::min(version, mrim::PROTO_VERSION_1_16);
}

bool wide(uint32_t version) { return version >= mrim::PROTO_VERSION_1_16; }

// An address from the network, safe to put in a log line.
std::string printable(const std::string& mail) { return isPlainMail(mail) ? mail : std::string("<not an address>"); }

}  // namespace

bool Server::isEcho(const std::string& mail) const { return m_config.echo && sameMail(mail, m_config.echoMail); }

void Server::handlePacket(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  // Every packet before the login counts, greetings and pings included: a client that never signs
  // in cannot keep a connection busy with them.
  if (!s.loggedIn && ++s.preLoginPackets > m_config.preLoginPacketLimit) {
    kill(s, "too many packets before login");
    return;
  }
  switch (h.MsgType) {
    case mrim::MRIM_CS_HELLO: {
      if (!s.loggedIn) s.version = servedVersion(h.Version);
      sendTo(s, protocol::Build(protocol::HelloAck{s.pingPeriod}, h.Seq));
      return;
    }
    case mrim::MRIM_CS_PING: return;
    case mrim::MRIM_CS_SSL: handleSslRequest(s, h); return;
    case mrim::MRIM_CS_LOGIN2:
      if (!s.loggedIn) handleLogin(s, h, p);
      return;
    default: break;
  }
  if (!s.loggedIn) return;
  switch (h.MsgType) {
    case mrim::MRIM_CS_MESSAGE: handleMessage(s, h, p); break;
    case mrim::MRIM_CS_CHANGE_STATUS: handleChangeStatus(s, h, p); break;
    case mrim::MRIM_CS_AUTHORIZE: handleAuthorize(s, h, p); break;
    case mrim::MRIM_CS_MODIFY_CONTACT: handleModifyContact(s, h, p); break;
    case mrim::MRIM_CS_ADD_CONTACT: handleAddContact(s, h, p); break;
    case mrim::MRIM_CS_WP_REQUEST: handleSearch(s, h, p); break;
    case mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE: handleDeleteOffline(s, h, p); break;
    case mrim::MRIM_CS_MESSAGE_RECV: handleReceipt(s, h, p); break;
    default: break;  // anything else is not served here
  }
}

void Server::handleLogin(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  s.version = servedVersion(h.Version);
  pworks::TPacketHeader served = h;
  served.Version = s.version;
  protocol::PacketReader reader(served, p);
  const protocol::Login2 login = protocol::Login2::Parse(reader);
  const std::string& mail = login.login;
  const std::string& password = login.password;
  const bool typed = s.version >= mrim::PROTO_VERSION_1_14;
  Account* account = m_config.directory.find(mail);
  // Compared even for an unknown address, so the answer's timing does not tell which one failed.
  const bool passwordOk = samePassword(account ? account->password : std::string(" "), password);
  if (!account || !passwordOk) {
    log("login rejected for " + printable(mail));
    sendTo(s, protocol::Build(protocol::LoginRej{kLoginRejected}, h.Seq));
    close(s);
    return;
  }
  if (Session* old = onlineSession(account->mail)) {
    old->loggedIn = false;
    sendTo(*old, protocol::Build(protocol::Logout{kLogoutOtherSignIn}));
    close(*old);
    log(account->mail + " signed in elsewhere; the older session is logged out");
  }
  s.loggedIn = true;
  m_notSignedIn.erase(s.id);
  s.mail = account->mail;
  s.status = normalizeStatus(login.status, typed);
  takeStatus(s.status, s.statusText, typed ? &login.statusText : nullptr);
  const auto note = m_config.directory.statusNotes.find(foldMail(account->mail));
  if (s.statusText.title.empty() && s.statusText.description.empty() && note != m_config.directory.statusNotes.end()) {
    s.statusText.title = note->second.title;
    s.statusText.description = note->second.description;
  }
  s.announced = s.status;
  s.announcedText = s.statusText;
  s.statusTokens = m_config.statusBurst;
  s.statusRefilledAt = m_loop.now();
  m_online[foldMail(account->mail)] = s.id;
  log(account->mail + " signed in");

  sendTo(s, PacketBuilder(mrim::MRIM_CS_LOGIN_ACK, h.Seq));
  sendTo(s, protocol::Build(protocol::MailboxStatus{account->unreadMails}));

  protocol::UserInfo info;
  info.pairs = {{"MESSAGES.TOTAL", std::to_string(account->unreadMails)},
                {"MESSAGES.UNREAD", std::to_string(account->unreadMails)},
                {"MRIM.NICKNAME", textAs(account->nick, false, wide(s.version))},
                {"client.endpoint", s.peerAddress}};
  sendTo(s, protocol::Build(info));

  sendContactList(s, *account);
  deliverOffline(s);
  broadcastStatus(account->mail);
}

void Server::handleMessage(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const protocol::Message message = protocol::Message::Parse(reader);
  // A client may ask for a typing notice, an authorization request or no receipt; the offline and
  // system marks are the service's own and never pass from one user to another.
  const uint32_t flags =
      message.flags & (mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NOTIFY | mrim::MESSAGE_FLAG_NORECV);
  const std::string& to = message.to;
  const std::string& text = message.text;
  const std::string& rtf = message.rtf;
  const bool typing = (flags & mrim::MESSAGE_FLAG_NOTIFY) != 0;
  if (isEcho(to)) {
    if (!typing) echoAnswer(s, flags, text, h.Seq);  // answered in the same session, so as it came
    return;
  }
  Account* recipient = m_config.directory.find(to);
  if (!recipient) {
    if (!typing) reportStatus(s.id, h.Seq, kMessageNoUser);  // typing notices get no delivery status
    return;
  }
  if ((flags & mrim::MESSAGE_FLAG_AUTHORIZE) != 0) {
    // Asking for authorization puts the recipient in the sender's list until it is granted.
    Account* sender = m_config.directory.find(s.mail);
    if (sender && !sender->findContact(recipient->mail)) {
      ContactEntry c;
      c.mail = recipient->mail;
      c.nick = recipient->nick;
      c.group = sender->defaultGroup();
      c.authorized = false;
      sender->contacts.push_back(std::move(c));
      scheduleSave();
    }
  }
  Stored stored = newMessage(s.mail, flags, text, rtf, wide(s.version));
  if (typing) {
    // A typing notice for someone away is simply dropped.
    if (Session* r = onlineSession(recipient->mail)) deliver(*r, std::move(stored), 0, 0, false);
    return;
  }
  route(recipient->mail, std::move(stored), s.id, h.Seq);
}

void Server::handleChangeStatus(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  pworks::TPacketHeader served = h;
  served.Version = s.version;
  protocol::PacketReader reader(served, p);
  if (!reader.Expect(4)) return;  // too short to hold a status: not taken as a sign-off
  const protocol::ChangeStatus change = protocol::ChangeStatus::Parse(reader);
  const bool typed = s.version >= mrim::PROTO_VERSION_1_15;
  uint32_t status =
      change.status == mrim::STATUS_OFFLINE ? mrim::STATUS_OFFLINE : normalizeStatus(change.status, typed);
  if (status == mrim::STATUS_OFFLINE) {
    s.endedCleanly = readEverything(s);
    kill(s, "");  // going offline ends the session; the reap tells the others
    return;
  }
  protocol::StatusText text;
  takeStatus(status, text, typed ? &change.statusText : nullptr);
  if (!typed) {
    text.title = s.statusText.title;  // an account's own status texts stay with a plain change
    text.description = s.statusText.description;
  }
  if (status == s.status && text.type == s.statusText.type && text.title == s.statusText.title &&
      text.description == s.statusText.description)
    return;
  s.status = status;
  s.statusText = std::move(text);
  statusChanged(s);
}

void Server::handleDeleteOffline(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const auto request = protocol::DeleteOfflineMessage::Read(reader);
  auto it = m_offline.find(foldMail(s.mail));
  if (!request || it == m_offline.end()) return;
  OfflineBox& box = it->second;
  uint64_t uidl = 0;
  for (size_t i = 0; i < request->uidl.size(); ++i) uidl |= static_cast<uint64_t>(request->uidl[i]) << (8 * i);
  for (auto m = box.messages.begin(); m != box.messages.end(); ++m) {
    if (m->uidl != uidl) continue;
    box.bytes -= m->from.size() + m->text.size() + m->rtf.size();
    box.messages.erase(m);
    scheduleSave();
    break;
  }
  if (box.messages.empty()) m_offline.erase(it);
}

void Server::sendNewMail(Session& s, const std::string& sender, const std::string& subject) {
  Account* a = m_config.directory.find(s.mail);
  if (!a) return;
  ++a->unreadMails;
  scheduleSave();
  sendTo(s, protocol::Build(
                protocol::NewMail{sender, subject, static_cast<uint32_t>(std::time(nullptr)), a->unreadMails}));
  sendTo(s, protocol::Build(protocol::MailboxStatus{a->unreadMails}));
}

namespace {
constexpr size_t kSearchPageRows = 50;
constexpr int64_t kSearchPagingMs = 2 * 60 * 1000;
constexpr int64_t kSearchWindowMs = 60 * 1000;
const char* const kSearchFields[15] = {"Username", "Domain",   "Nickname",   "FirstName", "LastName",
                                       "Sex",      "Birthday", "City_id",    "Location",  "Zodiac",
                                       "BMonth",   "BDay",     "Country_id", "Phone",     "mrim_status"};

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

// Answers with the request's seq: status 3 past the rate limit, else the next page of the accounts
// that match every field given (user and domain exactly, nickname as a part; case ignored for
// ASCII), status 0 when none does. The same query again within two minutes gives the next page.
void Server::handleSearch(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const auto request = protocol::WpRequest::Read(reader);
  if (!request) return;
  const int64_t now = m_loop.now();
  protocol::AnketaInfo result;
  result.head.serverTime = static_cast<uint32_t>(std::time(nullptr));
  while (!s.searchTimes.empty() && now - s.searchTimes.front() >= kSearchWindowMs) s.searchTimes.pop_front();
  if (m_config.searchesPerMinute != 0 && s.searchTimes.size() >= m_config.searchesPerMinute) {
    result.head.status = mrim::MRIM_ANKETA_INFO_STATUS_RATELIMERR;
    sendTo(s, protocol::Build(result, h.Seq, s.version));
    return;
  }
  s.searchTimes.push_back(now);
  // A person's texts come in the session's text form; the accounts keep theirs in code page 1251.
  const bool wideText = wide(s.version);
  std::vector<std::pair<uint32_t, std::string>> query;
  for (const auto& field : request->fields) {
    const bool personText = field.key == mrim::MRIM_CS_WP_REQUEST_PARAM_NICKNAME ||
                            field.key == mrim::MRIM_CS_WP_REQUEST_PARAM_FIRSTNAME ||
                            field.key == mrim::MRIM_CS_WP_REQUEST_PARAM_LASTNAME;
    query.emplace_back(field.key, personText ? textAs(field.value, wideText, false) : field.value);
  }
  const bool samePage = query == s.lastSearch && s.lastSearchAt != 0 && now - s.lastSearchAt < kSearchPagingMs;
  s.searchPage = samePage ? s.searchPage + 1 : 0;
  s.lastSearch = query;
  s.lastSearchAt = now;

  std::vector<const Account*> found;
  for (const Account& a : m_config.directory.accounts) {
    const size_t at = a.mail.find('@');
    const std::string user = lowered(a.mail.substr(0, at)), domain = lowered(a.mail.substr(at + 1));
    bool matches = true;
    for (const auto& [key, value] : query) {
      if (key == mrim::MRIM_CS_WP_REQUEST_PARAM_USER) matches &= user == lowered(value);
      if (key == mrim::MRIM_CS_WP_REQUEST_PARAM_DOMAIN) matches &= domain == lowered(value);
      if (key == mrim::MRIM_CS_WP_REQUEST_PARAM_NICKNAME)
        matches &= lowered(a.nick).find(lowered(value)) != std::string::npos;
      if (key == mrim::MRIM_CS_WP_REQUEST_PARAM_ONLINE) matches &= visibleStatus(a.mail) != mrim::STATUS_OFFLINE;
    }
    if (matches) found.push_back(&a);
  }
  const size_t first = s.searchPage * kSearchPageRows;
  if (first >= found.size()) {
    result.head.status = mrim::MRIM_ANKETA_INFO_STATUS_NOUSER;
    s.lastSearch.clear();
    sendTo(s, protocol::Build(result, h.Seq, s.version));
    return;
  }
  result.head.status = mrim::MRIM_ANKETA_INFO_STATUS_OK;
  result.head.fieldCount = 15;
  result.head.maxRows = kSearchPageRows;
  result.head.fieldNames.assign(std::begin(kSearchFields), std::end(kSearchFields));
  result.head.namesRead = 15;
  for (size_t i = first; i < found.size() && i < first + kSearchPageRows; ++i) {
    const Account& a = *found[i];
    const size_t at = a.mail.find('@');
    result.values.push_back(a.mail.substr(0, at));
    result.values.push_back(a.mail.substr(at + 1));
    result.values.push_back(textAs(a.nick, false, wideText));
    result.values.insert(result.values.end(), 11, std::string());
    result.values.push_back(std::to_string(visibleStatus(a.mail)));
  }
  sendTo(s, protocol::Build(result, h.Seq, s.version));
}

void Server::sendSearchResult(Session& s, const std::string& query) {
  static const char* const kFields[15] = {"Username", "Domain",   "Nickname",   "FirstName", "LastName",
                                          "Sex",      "Birthday", "City_id",    "Location",  "Zodiac",
                                          "BMonth",   "BDay",     "Country_id", "Phone",     "mrim_status"};
  protocol::AnketaInfo result;
  result.head.status = 1;
  result.head.fieldCount = 15;
  result.head.maxRows = 50;
  result.head.serverTime = static_cast<uint32_t>(std::time(nullptr));
  result.head.fieldNames.assign(std::begin(kFields), std::end(kFields));
  for (const Account& a : m_config.directory.accounts) {
    if (a.mail.find(query) == std::string::npos && a.nick.find(query) == std::string::npos) continue;
    const size_t at = a.mail.find('@');
    result.values.push_back(a.mail.substr(0, at));
    result.values.push_back(a.mail.substr(at + 1));
    result.values.push_back(a.nick);
    result.values.insert(result.values.end(), 11, std::string());
    result.values.push_back(std::to_string(visibleStatus(a.mail)));
  }
  sendTo(s, protocol::Build(result));
}

}  // namespace localserver
