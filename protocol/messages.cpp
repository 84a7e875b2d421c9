#include "protocol/messages.h"

#include <algorithm>

namespace protocol {

namespace {
bool atLeast(uint32_t version, uint32_t revision) {
  return mrim::MinorVersion(version) >= mrim::MinorVersion(revision);
}

void readStatusText(PacketReader& reader, StatusText& text) {
  text.type = reader.LPS();
  text.title = reader.LPS();
  text.description = reader.LPS();
}

void writeStatusText(PacketBuilder& builder, const StatusText& text) {
  builder.LPS(text.type).LPS(text.title).LPS(text.description);
}

// The extra fields a mask announces from its `fixed`-th field on: true for an LPS, false for a UL.
std::vector<bool> extraFields(const std::string& mask, size_t fixed) {
  std::vector<bool> fields;
  for (size_t i = fixed; i < mask.size(); ++i) {
    if (mask[i] == 's')
      fields.push_back(true);
    else if (mask[i] == 'u')
      fields.push_back(false);
  }
  return fields;
}

// Every field starts with 4 bytes: once fewer are left no further read can move the cursor, so the
// work per entry stays within what it consumes, whatever length the mask has.
std::vector<MaskField> readExtra(PacketReader& reader, const std::vector<bool>& kinds) {
  std::vector<MaskField> fields;
  for (const bool isString : kinds) {
    if (!reader.Expect(4)) break;
    if (isString)
      fields.emplace_back(reader.LPS());
    else
      fields.emplace_back(reader.UL());
  }
  return fields;
}

void writeExtra(PacketBuilder& builder, const std::vector<MaskField>& fields) {
  for (const MaskField& field : fields) {
    if (const auto* text = std::get_if<std::string>(&field))
      builder.LPS(*text);
    else
      builder.UL(std::get<uint32_t>(field));
  }
}

Uidl readUidl(PacketReader& reader) {
  Uidl uidl{};
  const std::vector<uint8_t> bytes = reader.Raw(uidl.size());
  std::copy(bytes.begin(), bytes.end(), uidl.begin());
  return uidl;
}
}  // namespace

HelloAck HelloAck::Parse(PacketReader& reader) { return {reader.UL()}; }
void HelloAck::Write(PacketBuilder& builder) const { builder.UL(pingPeriod); }

ConnectionParams ConnectionParams::Parse(PacketReader& reader) { return {reader.UL()}; }
void ConnectionParams::Write(PacketBuilder& builder) const { builder.UL(pingPeriod); }

Login2 Login2::Parse(PacketReader& reader) {
  Login2 login;
  login.login = reader.LPS();
  login.password = reader.LPS();
  login.status = reader.UL();
  const uint32_t version = reader.Header().Version;
  if (!atLeast(version, mrim::PROTO_VERSION_1_14)) {
    login.userAgent = reader.LPS();
    login.caption = reader.LPS();
    return login;
  }
  readStatusText(reader, login.statusText);
  login.features = reader.UL();
  login.clientString = reader.LPS();
  if (atLeast(version, mrim::PROTO_VERSION_1_16)) login.locale = reader.LPS();
  login.userAgent = reader.LPS();
  return login;
}

void Login2::Write(PacketBuilder& builder) const {
  builder.LPS(login).LPS(password).UL(status);
  const uint32_t version = builder.Header().Version;
  if (!atLeast(version, mrim::PROTO_VERSION_1_14)) {
    builder.LPS(userAgent).LPS(caption);
    return;
  }
  writeStatusText(builder, statusText);
  builder.UL(features).LPS(clientString);
  if (atLeast(version, mrim::PROTO_VERSION_1_16)) builder.LPS(locale);
  builder.LPS(userAgent);
}

LoginRej LoginRej::Parse(PacketReader& reader) { return {reader.LPS()}; }
void LoginRej::Write(PacketBuilder& builder) const { builder.LPS(reason); }

Logout Logout::Parse(PacketReader& reader) { return {reader.UL()}; }
void Logout::Write(PacketBuilder& builder) const { builder.UL(reason); }

Message Message::Parse(PacketReader& reader) {
  Message message;
  message.flags = reader.UL();
  message.to = reader.LPS();
  message.text = reader.LPS();
  message.rtf = reader.LPS();
  return message;
}

void Message::Write(PacketBuilder& builder) const { builder.UL(flags).LPS(to).LPS(text).LPS(rtf); }

MessageAck MessageAck::Parse(PacketReader& reader) {
  MessageAck message;
  message.msgId = reader.UL();
  message.flags = reader.UL();
  message.from = reader.LPS();
  message.text = reader.LPS();
  message.rtf = reader.LPS();
  message.trailing = reader.Rest();
  return message;
}

void MessageAck::Write(PacketBuilder& builder) const {
  builder.UL(msgId).UL(flags).LPS(from).LPS(text).LPS(rtf);
  if (!trailing.empty()) builder.Raw(trailing);
}

MessageStatus MessageStatus::Parse(PacketReader& reader) { return {reader.UL()}; }
void MessageStatus::Write(PacketBuilder& builder) const { builder.UL(status); }

MessageRecv MessageRecv::Parse(PacketReader& reader) {
  MessageRecv receipt;
  receipt.from = reader.LPS();
  receipt.msgId = reader.UL();
  return receipt;
}

void MessageRecv::Write(PacketBuilder& builder) const { builder.LPS(from).UL(msgId); }

UserStatus UserStatus::Parse(PacketReader& reader) {
  UserStatus presence;
  presence.status = reader.UL();
  if (!atLeast(reader.Header().Version, mrim::PROTO_VERSION_1_14)) {
    presence.email = reader.LPS();
    return presence;
  }
  readStatusText(reader, presence.statusText);
  presence.email = reader.LPS();
  presence.features = reader.UL();
  presence.userAgent = reader.LPS();
  return presence;
}

void UserStatus::Write(PacketBuilder& builder) const {
  builder.UL(status);
  if (!atLeast(builder.Header().Version, mrim::PROTO_VERSION_1_14)) {
    builder.LPS(email);
    return;
  }
  writeStatusText(builder, statusText);
  builder.LPS(email).UL(features).LPS(userAgent);
}

ChangeStatus ChangeStatus::Parse(PacketReader& reader) {
  ChangeStatus change;
  change.status = reader.UL();
  if (!atLeast(reader.Header().Version, mrim::PROTO_VERSION_1_15)) return change;
  readStatusText(reader, change.statusText);
  change.features = reader.UL();
  return change;
}

void ChangeStatus::Write(PacketBuilder& builder) const {
  builder.UL(status);
  if (!atLeast(builder.Header().Version, mrim::PROTO_VERSION_1_15)) return;
  writeStatusText(builder, statusText);
  builder.UL(features);
}

ContactList2::Head ContactList2::ReadHead(PacketReader& reader) {
  Head head;
  head.status = reader.UL();
  if (head.status != 0) return head;
  head.groupCount = reader.UL();
  head.groupMask = reader.LPS();
  head.contactMask = reader.LPS();
  head.groupExtra = extraFields(head.groupMask, GroupFixedFields);
  head.contactExtra = extraFields(head.contactMask, ContactFixedFields);
  return head;
}

std::optional<ContactList2::Group> ContactList2::ReadGroup(PacketReader& reader, const Head& head, uint32_t index) {
  if (head.status != 0 || index >= head.groupCount || reader.Left() < 4) return std::nullopt;
  Group group;
  group.flags = reader.UL();
  group.name = reader.LPS();
  group.extra = readExtra(reader, head.groupExtra);
  return group;
}

std::optional<ContactList2::Contact> ContactList2::ReadContact(PacketReader& reader, const Head& head) {
  if (head.status != 0 || reader.Left() < 4) return std::nullopt;
  Contact contact;
  contact.flags = reader.UL();
  contact.group = reader.UL();
  contact.email = reader.LPS();
  contact.nick = reader.LPS();
  contact.serverFlags = reader.UL();
  contact.status = reader.UL();
  contact.extra = readExtra(reader, head.contactExtra);
  return contact;
}

ContactList2 ContactList2::Parse(PacketReader& reader) {
  ContactList2 list;
  const Head head = ReadHead(reader);
  list.status = head.status;
  list.groupMask = head.groupMask;
  list.contactMask = head.contactMask;
  if (head.status != 0) return list;
  for (uint32_t i = 0; auto group = ReadGroup(reader, head, i); ++i) list.groups.push_back(std::move(*group));
  // A count larger than the groups that arrived: the packet ends inside the groups.
  if (list.groups.size() < head.groupCount) reader.Expect(4);
  while (auto contact = ReadContact(reader, head)) list.contacts.push_back(std::move(*contact));
  return list;
}

void ContactList2::Write(PacketBuilder& builder) const {
  builder.UL(status);
  if (status != 0) return;
  builder.UL(static_cast<uint32_t>(groups.size())).LPS(groupMask).LPS(contactMask);
  for (const Group& group : groups) {
    builder.UL(group.flags).LPS(group.name);
    writeExtra(builder, group.extra);
  }
  for (const Contact& contact : contacts) {
    builder.UL(contact.flags).UL(contact.group).LPS(contact.email).LPS(contact.nick);
    builder.UL(contact.serverFlags).UL(contact.status);
    writeExtra(builder, contact.extra);
  }
}

ModifyContact ModifyContact::Parse(PacketReader& reader) {
  ModifyContact change;
  change.id = reader.UL();
  change.flags = reader.UL();
  change.group = reader.UL();
  change.email = reader.LPS();
  change.nick = reader.LPS();
  change.phones = reader.LPS();
  return change;
}

void ModifyContact::Write(PacketBuilder& builder) const {
  builder.UL(id).UL(flags).UL(group).LPS(email).LPS(nick).LPS(phones);
}

ModifyContactAck ModifyContactAck::Parse(PacketReader& reader) { return {reader.UL()}; }
void ModifyContactAck::Write(PacketBuilder& builder) const { builder.UL(status); }

AddContact AddContact::Parse(PacketReader& reader) {
  AddContact add;
  add.flags = reader.UL();
  add.group = reader.UL();
  add.email = reader.LPS();
  add.nick = reader.LPS();
  add.reserved = reader.UL();
  add.authText = reader.LPS();
  return add;
}

void AddContact::Write(PacketBuilder& builder) const {
  builder.UL(flags).UL(group).LPS(email).LPS(nick).UL(reserved).LPS(authText);
}

AddContactAck AddContactAck::Parse(PacketReader& reader) {
  AddContactAck ack;
  ack.status = reader.UL();
  ack.index = reader.UL();
  return ack;
}

void AddContactAck::Write(PacketBuilder& builder) const { builder.UL(status).UL(index); }

Authorize Authorize::Parse(PacketReader& reader) { return {reader.LPS()}; }
void Authorize::Write(PacketBuilder& builder) const { builder.LPS(email); }

AuthorizeAck AuthorizeAck::Parse(PacketReader& reader) { return {reader.LPS()}; }
void AuthorizeAck::Write(PacketBuilder& builder) const { builder.LPS(email); }

MailboxStatus MailboxStatus::Parse(PacketReader& reader) { return {reader.UL()}; }
void MailboxStatus::Write(PacketBuilder& builder) const { builder.UL(unread); }

NewMail NewMail::Parse(PacketReader& reader) {
  NewMail mail;
  mail.sender = reader.LPS();
  mail.subject = reader.LPS();
  mail.date = reader.UL();
  mail.unread = reader.UL();
  return mail;
}

void NewMail::Write(PacketBuilder& builder) const { builder.LPS(sender).LPS(subject).UL(date).UL(unread); }

std::optional<UserInfo::Pair> UserInfo::ReadPair(PacketReader& reader) {
  if (reader.Left() < 4) return std::nullopt;
  Pair pair;
  pair.key = reader.LPS();
  if (!reader.AtEnd()) pair.value = reader.LPS();
  return pair;
}

UserInfo UserInfo::Parse(PacketReader& reader) {
  UserInfo info;
  while (auto pair = ReadPair(reader)) info.pairs.push_back(std::move(*pair));
  if (!reader.AtEnd()) reader.Expect(4);  // 1 to 3 bytes left over start no field
  return info;
}

void UserInfo::Write(PacketBuilder& builder) const {
  for (const Pair& pair : pairs) {
    builder.LPS(pair.key);
    if (pair.value) builder.LPS(*pair.value);
  }
}

AnketaInfo::Head AnketaInfo::ReadHead(PacketReader& reader) {
  Head head;
  head.status = reader.UL();
  head.fieldCount = reader.UL();
  head.maxRows = reader.UL();
  head.serverTime = reader.UL();
  for (; head.namesRead < head.fieldCount && reader.Left() >= 4; ++head.namesRead) {
    std::string name = reader.LPS();
    if (head.namesRead < MaxFieldNames) head.fieldNames.push_back(std::move(name));
  }
  return head;
}

std::optional<std::string> AnketaInfo::ReadValue(PacketReader& reader) {
  if (reader.Left() < 4) return std::nullopt;
  return reader.LPS();
}

AnketaInfo AnketaInfo::Parse(PacketReader& reader) {
  AnketaInfo info;
  info.head = ReadHead(reader);
  if (info.head.namesRead < info.head.fieldCount) reader.Expect(4);
  while (auto value = ReadValue(reader)) info.values.push_back(std::move(*value));
  return info;
}

void AnketaInfo::Write(PacketBuilder& builder) const {
  builder.UL(head.status).UL(head.fieldCount).UL(head.maxRows).UL(head.serverTime);
  for (const std::string& name : head.fieldNames) builder.LPS(name);
  for (const std::string& value : values) builder.LPS(value);
}

WpRequest WpRequest::Parse(PacketReader& reader) {
  WpRequest request;
  while (reader.Left() >= 4) {
    Field field;
    field.key = reader.UL();
    field.value = reader.LPS();
    request.fields.push_back(std::move(field));
  }
  if (!reader.AtEnd()) reader.Expect(4);
  return request;
}

void WpRequest::Write(PacketBuilder& builder) const {
  for (const Field& field : fields) builder.UL(field.key).LPS(field.value);
}

OfflineMessageAck OfflineMessageAck::Parse(PacketReader& reader) {
  OfflineMessageAck stored;
  stored.uidl = readUidl(reader);
  stored.message = reader.LPS();
  return stored;
}

void OfflineMessageAck::Write(PacketBuilder& builder) const { builder.Raw(uidl).LPS(message); }

DeleteOfflineMessage DeleteOfflineMessage::Parse(PacketReader& reader) { return {readUidl(reader)}; }
void DeleteOfflineMessage::Write(PacketBuilder& builder) const { builder.Raw(uidl); }

}  // namespace protocol
