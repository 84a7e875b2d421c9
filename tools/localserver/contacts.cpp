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
  kSuccess = 0,
  kError = 1,
  kInternalError = 2,
  kNoSuchUser = 3,
  kInvalid = 4,
  kAlreadyListed = 5,
  kGroupLimit = 6,
};

bool LiveGroup(const Account& a, uint32_t index) { return index < a.groups.size() && !a.groups[index].empty(); }

}  // namespace

void Server::SendContactList(Session& s, Account& account) {
  if (account.groups.size() != account.LiveGroups() ||
      std::any_of(account.contacts.begin(), account.contacts.end(),
                  [](const ContactEntry& c) { return c.mail.empty(); })) {
    account.Compact();
    ScheduleSave();
  }
  // From 1.15 names are UTF-16LE and each contact carries its status type and texts.
  const bool typed = s.version >= mrim::PROTO_VERSION_1_15;
  protocol::ContactList2 list;
  if (typed) list.contactMask = "uussuussssus";
  for (size_t g = 0; g < account.groups.size(); ++g)
    list.groups.push_back({kGroupFlag | (static_cast<uint32_t>(g) << 24), TextAs(account.groups[g], false, typed), {}});
  for (const ContactEntry& c : account.contacts) {
    protocol::ContactList2::Contact entry;
    entry.flags = c.flags;
    entry.group = c.group;
    entry.email = c.mail;
    entry.nick = TextAs(c.nick, false, typed);
    entry.serverFlags = c.authorized ? 0 : kNotAuthorized;
    entry.extra.push_back(std::string());  // phone
    if (c.authorized) {
      const protocol::UserStatus presence = Presence(c.mail, c.mail, s);
      entry.status = presence.status;
      if (typed) {
        entry.extra.insert(entry.extra.end(), {presence.statusText.type, presence.statusText.title,
                                               presence.statusText.description, presence.features, presence.userAgent});
      }
    } else {
      entry.status = mrim::STATUS_OFFLINE;
      if (typed)
        entry.extra.insert(entry.extra.end(), {std::string(), std::string(), std::string(), 0u, std::string()});
    }
    list.contacts.push_back(std::move(entry));
  }
  SendTo(s, protocol::Build(list, 0, s.version));
}

void Server::HandleAddContact(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  auto request = protocol::AddContact::Read(reader);
  const bool wide = s.version >= mrim::PROTO_VERSION_1_16;
  if (request) {
    // Names are kept in code page 1251; a 1.16 client gives them, and the request's text, in UTF-16LE.
    if (request->flags & kGroupFlag) request->email = TextAs(request->email, wide, false);
    request->nick = TextAs(request->nick, wide, false);
  }
  Account* self = config_.directory.Find(s.mail);
  auto answer = [this, &s, &h](uint32_t status, uint32_t index) {
    const uint64_t id = s.id;
    const uint32_t seq = h.Seq;
    // A success is told once it is in the state file.
    AfterSave([this, id, seq, status, index] {
      if (Session* to = FindSession(id))
        SendTo(*to, protocol::Build(protocol::AddContactAck{status, status == kSuccess ? index : kNoIndex}, seq));
    });
  };
  if (!request || !self) {
    answer(request ? kInternalError : kInvalid, kNoIndex);
    return;
  }
  if (request->flags & kGroupFlag) {
    const std::string& name = request->email;
    if (name.empty() || name.size() > 255) return answer(kInvalid, kNoIndex);
    for (const std::string& g : self->groups)
      if (g == name) return answer(kAlreadyListed, kNoIndex);
    if (self->LiveGroups() >= kMaxGroups) return answer(kGroupLimit, kNoIndex);
    uint32_t index = 0;
    while (index < self->groups.size() && !self->groups[index].empty()) ++index;
    if (index == self->groups.size()) self->groups.emplace_back();
    self->groups[index] = name;
    ScheduleSave();
    return answer(kSuccess, index);
  }
  const std::string& mail = request->email;
  if (!IsPlainMail(mail) || SameMail(mail, self->mail) || !LiveGroup(*self, request->group))
    return answer(kInvalid, kNoIndex);
  Account* other = config_.directory.Find(mail);
  if (!other && !IsEcho(mail)) return answer(kNoSuchUser, kNoIndex);
  if (self->FindContact(mail)) return answer(kAlreadyListed, kNoIndex);
  ContactEntry entry;
  entry.mail = other ? other->mail : config_.echoMail;
  entry.nick = request->nick.empty() ? entry.mail : request->nick;
  entry.group = request->group;
  entry.flags = request->flags & kContactFlags;
  entry.authorized = IsEcho(mail);  // the echo contact grants every request at once
  self->contacts.push_back(entry);
  if (entry.authorized) Watch(self->mail, entry.mail);
  ScheduleSave();
  answer(kSuccess, kFirstContactId + static_cast<uint32_t>(self->contacts.size() - 1));
  // The person added is asked, with the text as it came, now or at their next sign-in.
  if (other)
    Route(
        other->mail,
        NewMessage(self->mail, mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NORECV, request->authText, " ", wide),
        0, 0);
}

void Server::HandleAuthorize(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const auto request = protocol::Authorize::Read(reader);
  if (!request) return;
  Account* other = config_.directory.Find(request->email);
  Account* self = config_.directory.Find(s.mail);
  if (!other || !self || other == self) return;  // nobody needs leave to see themselves
  ContactEntry* c = other->FindContact(self->mail);
  if (!c) {
    ContactEntry entry;
    entry.mail = self->mail;
    entry.nick = self->nick;
    entry.group = other->DefaultGroup();
    other->contacts.push_back(std::move(entry));
    c = &other->contacts.back();
  }
  const bool wasAuthorized = c->authorized;
  c->authorized = true;
  ScheduleSave();
  Watch(other->mail, c->mail);
  if (Session* o = OnlineSession(other->mail)) {
    if (!wasAuthorized) SendTo(*o, protocol::Build(protocol::AuthorizeAck{self->mail}));
    SendTo(*o, protocol::Build(Presence(self->mail, self->mail, *o), 0, o->version));
  }
}

void Server::HandleModifyContact(Session& s, const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  protocol::ModifyContact request = protocol::ModifyContact::Parse(reader);
  const bool wide = s.version >= mrim::PROTO_VERSION_1_16;
  if (request.flags & kGroupFlag) request.email = TextAs(request.email, wide, false);
  request.nick = TextAs(request.nick, wide, false);
  Account* a = config_.directory.Find(s.mail);
  uint32_t result = kInvalid;
  if (a && (request.flags & kGroupFlag)) {
    // A group, by its index; its new name comes in the e-mail field.
    if (LiveGroup(*a, request.id)) {
      if (request.flags & mrim::CONTACT_FLAG_REMOVED) {
        const bool empty = std::none_of(a->contacts.begin(), a->contacts.end(), [&](const ContactEntry& c) {
          return !c.mail.empty() && c.group == request.id;
        });
        if (empty) {
          a->groups[request.id].clear();
          result = kSuccess;
        }
      } else if (!request.email.empty() && request.email.size() <= 255) {
        a->groups[request.id] = request.email;
        result = kSuccess;
      }
    }
  } else if (a) {
    // By its number, with the address (when given) agreeing; by the address when the number names
    // nobody, or always when the service is told to ignore numbers.
    // A number and an address that name two different contacts change neither.
    ContactEntry* c = nullptr;
    bool named = false;
    if (!config_.modifyByMail && request.id >= kFirstContactId && request.id - kFirstContactId < a->contacts.size()) {
      ContactEntry& byId = a->contacts[request.id - kFirstContactId];
      named = !byId.mail.empty();
      if (named && (request.email.empty() || SameMail(byId.mail, request.email))) c = &byId;
    }
    if (!named) c = a->FindContact(request.email);
    if (c) {
      if (request.flags & mrim::CONTACT_FLAG_REMOVED) {
        Unwatch(a->mail, c->mail);
        c->mail.clear();
        result = kSuccess;
      } else if (request.group == c->group || LiveGroup(*a, request.group)) {
        if (!request.nick.empty()) c->nick = request.nick;
        c->group = request.group;
        c->flags = request.flags & kContactFlags;
        result = kSuccess;
      }
    }
  }
  if (result == kSuccess) ScheduleSave();
  // Every Nth answer is left out when told to, as some servers lose answers.
  ++s.modifyRequests;
  if (config_.skipModifyAnswerEvery > 0 && s.modifyRequests % config_.skipModifyAnswerEvery == 0) return;
  const uint64_t id = s.id;
  const uint32_t seq = h.Seq;
  AfterSave([this, id, seq, result] {
    if (Session* to = FindSession(id)) SendTo(*to, protocol::Build(protocol::ModifyContactAck{result}, seq));
  });
}

std::string Server::ContactListText(const Account& account) const {
  // " ; group INDEX NAME" for each group, then " ; contact ID MAIL GROUP FLAGS authorized|unauthorized NICK".
  std::string text;
  for (size_t g = 0; g < account.groups.size(); ++g)
    if (!account.groups[g].empty()) text += " ; group " + std::to_string(g) + " " + Utf8Text(account.groups[g]);
  for (size_t i = 0; i < account.contacts.size(); ++i) {
    const ContactEntry& c = account.contacts[i];
    if (c.mail.empty()) continue;
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", c.flags);
    text += " ; contact " + std::to_string(kFirstContactId + i) + " " + c.mail + " " + std::to_string(c.group) + " " +
            flags + (c.authorized ? " authorized " : " unauthorized ") + Utf8Text(c.nick);
  }
  return text;
}

}  // namespace localserver
