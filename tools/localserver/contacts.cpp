// Server: contact lists as people manage them: the list with its groups at sign-in, adding contacts
// and groups, renaming, moving and removing them, and authorization both ways. Contacts are numbered
// from 20 in list order, groups from 0; a contact or group removed during a session keeps its place
// (and so every other number) until the next sign-in, when the list is sent without the gaps.
#include <cstdio>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/codes.h"
#include "tools/localserver/server.h"
#include "tools/localserver/wire_text.h"

using namespace pworks;

namespace localserver {

namespace {

constexpr uint32_t kFirstContactId = 20;
constexpr size_t kMaxGroups = 20;
constexpr uint32_t kGroupFlag = 0x2;      // a group entry, or a request about a group
constexpr uint32_t kNotAuthorized = 0x1;  // server flag of a contact entry
constexpr uint32_t kNoIndex = 0xFFFFFFFF;
constexpr uint32_t kContactFlags =
    mrim::CONTACT_FLAG_INVISIBLE | mrim::CONTACT_FLAG_VISIBLE | mrim::CONTACT_FLAG_IGNORE;

// MRIM_CS_ADD_CONTACT_ACK statuses; MRIM_CS_MODIFY_CONTACT_ACK uses the first and kInvalid.
enum ContactAnswer : uint32_t {
  KSuccess = 0,
  KError = 1,
  KInternalError = 2,
  KNoSuchUser = 3,
  KInvalid = 4,
  KAlreadyListed = 5,
  KGroupLimit = 6,
};

bool liveGroup(const Account& a, uint32_t index) { return index < a.groups.size() && !a.groups[index].empty(); }

}  // namespace

void Server::sendContactList(Session& s, Account& account) {
  if (account.groups.size() != account.liveGroups() ||
      std::any_of(account.contacts.begin(), account.contacts.end(),
                  [](const ContactEntry& c) { return c.mail.empty(); })) {
    account.compact();
    scheduleSave();
  }
  // From 1.15 names are UTF-16LE and each contact carries its status type and texts.
  const bool typed = s.version >= mrim::PROTO_VERSION_1_15;
  protocol::ContactList2 list;
  if (typed) list.contactMask = "uussuussssus";
  for (size_t g = 0; g < account.groups.size(); ++g)
    list.groups.push_back({kGroupFlag | (static_cast<uint32_t>(g) << 24), textAs(account.groups[g], false, typed), {}});
  for (const ContactEntry& c : account.contacts) {
    protocol::ContactList2::Contact entry;
    entry.flags = c.flags;
    entry.group = c.group;
    entry.email = c.mail;
    entry.nick = textAs(c.nick, false, typed);
    entry.serverFlags = c.authorized ? 0 : kNotAuthorized;
    entry.extra.push_back(std::string());  // phone
    if (c.authorized) {
      const protocol::UserStatus known = presence(c.mail, c.mail, s);
      entry.status = known.status;
      if (typed) {
        entry.extra.insert(entry.extra.end(), {known.statusText.type, known.statusText.title,
                                               known.statusText.description, known.features, known.userAgent});
      }
    } else {
      entry.status = mrim::STATUS_OFFLINE;
      if (typed)
        entry.extra.insert(entry.extra.end(), {std::string(), std::string(), std::string(), 0u, std::string()});
    }
    list.contacts.push_back(std::move(entry));
  }
  sendTo(s, protocol::Build(list, 0, s.version));
}

void Server::handleAddContact(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  auto request = protocol::AddContact::Read(reader);
  const bool wide = s.version >= mrim::PROTO_VERSION_1_16;
  if (request) {
    // Names are kept in code page 1251; a 1.16 client gives them, and the request's text, in UTF-16LE.
    if (request->flags & kGroupFlag) request->email = textAs(request->email, wide, false);
    request->nick = textAs(request->nick, wide, false);
  }
  Account* self = m_config.directory.find(s.mail);
  auto answer = [this, &s, &h](uint32_t status, uint32_t index) {
    const uint64_t id = s.id;
    const uint32_t seq = h.Seq;
    // A success is told once it is in the state file.
    afterSave([this, id, seq, status, index] {
      if (Session* to = findSession(id))
        sendTo(*to, protocol::Build(protocol::AddContactAck{status, status == KSuccess ? index : kNoIndex}, seq));
    });
  };
  if (!request || !self) {
    answer(request ? KInternalError : KInvalid, kNoIndex);
    return;
  }
  if (request->flags & kGroupFlag) {
    const std::string& name = request->email;
    if (name.empty() || name.size() > 255) return answer(KInvalid, kNoIndex);
    for (const std::string& g : self->groups)
      if (g == name) return answer(KAlreadyListed, kNoIndex);
    if (self->liveGroups() >= kMaxGroups) return answer(KGroupLimit, kNoIndex);
    uint32_t index = 0;
    while (index < self->groups.size() && !self->groups[index].empty()) ++index;
    if (index == self->groups.size()) self->groups.emplace_back();
    self->groups[index] = name;
    scheduleSave();
    return answer(KSuccess, index);
  }
  const std::string& mail = request->email;
  if (!isPlainMail(mail) || sameMail(mail, self->mail) || !liveGroup(*self, request->group))
    return answer(KInvalid, kNoIndex);
  Account* other = m_config.directory.find(mail);
  if (!other && !isEcho(mail)) return answer(KNoSuchUser, kNoIndex);
  if (self->findContact(mail)) return answer(KAlreadyListed, kNoIndex);
  ContactEntry entry;
  entry.mail = other ? other->mail : m_config.echoMail;
  entry.nick = request->nick.empty() ? entry.mail : request->nick;
  entry.group = request->group;
  entry.flags = request->flags & kContactFlags;
  entry.authorized = isEcho(mail);  // the echo contact grants every request at once
  self->contacts.push_back(entry);
  if (entry.authorized) watch(self->mail, entry.mail);
  scheduleSave();
  answer(KSuccess, kFirstContactId + static_cast<uint32_t>(self->contacts.size() - 1));
  // The person added is asked, with the text as it came, now or at their next sign-in.
  if (other)
    route(
        other->mail,
        newMessage(self->mail, mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NORECV, request->authText, " ", wide),
        0, 0);
}

void Server::handleAuthorize(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const auto request = protocol::Authorize::Read(reader);
  if (!request) return;
  Account* other = m_config.directory.find(request->email);
  Account* self = m_config.directory.find(s.mail);
  if (!other || !self || other == self) return;  // nobody needs leave to see themselves
  ContactEntry* c = other->findContact(self->mail);
  if (!c) {
    ContactEntry entry;
    entry.mail = self->mail;
    entry.nick = self->nick;
    entry.group = other->defaultGroup();
    other->contacts.push_back(std::move(entry));
    c = &other->contacts.back();
  }
  const bool wasAuthorized = c->authorized;
  c->authorized = true;
  scheduleSave();
  watch(other->mail, c->mail);
  if (Session* o = onlineSession(other->mail)) {
    if (!wasAuthorized) sendTo(*o, protocol::Build(protocol::AuthorizeAck{self->mail}));
    sendTo(*o, protocol::Build(presence(self->mail, self->mail, *o), 0, o->version));
  }
}

void Server::handleModifyContact(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  protocol::ModifyContact request = protocol::ModifyContact::Parse(reader);
  const bool wide = s.version >= mrim::PROTO_VERSION_1_16;
  if (request.flags & kGroupFlag) request.email = textAs(request.email, wide, false);
  request.nick = textAs(request.nick, wide, false);
  Account* a = m_config.directory.find(s.mail);
  uint32_t result = KInvalid;
  if (a && (request.flags & kGroupFlag)) {
    // A group, by its index; its new name comes in the e-mail field.
    if (liveGroup(*a, request.id)) {
      if (request.flags & mrim::CONTACT_FLAG_REMOVED) {
        const bool empty = std::none_of(a->contacts.begin(), a->contacts.end(), [&](const ContactEntry& c) {
          return !c.mail.empty() && c.group == request.id;
        });
        if (empty) {
          a->groups[request.id].clear();
          result = KSuccess;
        }
      } else if (!request.email.empty() && request.email.size() <= 255) {
        a->groups[request.id] = request.email;
        result = KSuccess;
      }
    }
  } else if (a) {
    // By its number, with the address (when given) agreeing; by the address when the number names
    // nobody, or always when the service is told to ignore numbers.
    // A number and an address that name two different contacts change neither.
    ContactEntry* c = nullptr;
    bool named = false;
    if (!m_config.modifyByMail && request.id >= kFirstContactId && request.id - kFirstContactId < a->contacts.size()) {
      ContactEntry& byId = a->contacts[request.id - kFirstContactId];
      named = !byId.mail.empty();
      if (named && (request.email.empty() || sameMail(byId.mail, request.email))) c = &byId;
    }
    if (!named) c = a->findContact(request.email);
    if (c) {
      if (request.flags & mrim::CONTACT_FLAG_REMOVED) {
        unwatch(a->mail, c->mail);
        c->mail.clear();
        result = KSuccess;
      } else if (request.group == c->group || liveGroup(*a, request.group)) {
        if (!request.nick.empty()) c->nick = request.nick;
        c->group = request.group;
        c->flags = request.flags & kContactFlags;
        result = KSuccess;
      }
    }
  }
  if (result == KSuccess) scheduleSave();
  // Every Nth answer is left out when told to, as some servers lose answers.
  ++s.modifyRequests;
  if (m_config.skipModifyAnswerEvery > 0 && s.modifyRequests % m_config.skipModifyAnswerEvery == 0) return;
  const uint64_t id = s.id;
  const uint32_t seq = h.Seq;
  afterSave([this, id, seq, result] {
    if (Session* to = findSession(id)) sendTo(*to, protocol::Build(protocol::ModifyContactAck{result}, seq));
  });
}

std::string Server::contactListText(const Account& account) const {
  // " ; group INDEX NAME" for each group, then " ; contact ID MAIL GROUP FLAGS authorized|unauthorized NICK".
  std::string text;
  for (size_t g = 0; g < account.groups.size(); ++g)
    if (!account.groups[g].empty()) text += " ; group " + std::to_string(g) + " " + utf8Text(account.groups[g]);
  for (size_t i = 0; i < account.contacts.size(); ++i) {
    const ContactEntry& c = account.contacts[i];
    if (c.mail.empty()) continue;
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", c.flags);
    text += " ; contact " + std::to_string(kFirstContactId + i) + " " + c.mail + " " + std::to_string(c.group) + " " +
            flags + (c.authorized ? " authorized " : " unauthorized ") + utf8Text(c.nick);
  }
  return text;
}

}  // namespace localserver
