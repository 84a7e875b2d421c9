/*
 * Turns packet structs into payload bytes and back. Payload fields carry no names, so the order of
 * calls on PacketReader and PacketBuilder is the format itself, and each Parse must mirror its
 * Write. Packets with one fixed layout share a tuple of member pointers between the two; those
 * that vary with the version or hold repeated entries are coded by hand. Parse returns what it
 * could read even from a short payload, and the list readers call Expect(4) so that Read, through
 * reader.Whole(), can turn a cut packet into nothing.
 */
#include "protocol/messages.h"

#include <algorithm>
#include <tuple>

namespace protocol {

namespace {
// Only the minor parts are compared, so the major part has no say: 1.13 against 1.14 is 13 >= 14,
// false, which selects the older layout.
bool atLeast(uint32_t version, uint32_t revision) {
  return mrim::MinorVersion(version) >= mrim::MinorVersion(revision);
}

// The extra fields a mask announces from its `fixed`-th field on: true for an LPS, false for a UL.
std::vector<bool> extraFields(const std::string& mask, size_t fixed) {
  std::vector<bool> fields;
  // A mask no longer than `fixed` yields no extra fields. With `fixed` 6, "uussuus" leaves one 's'
  // and gives {true}; "uussuussssus" leaves "ssssus" and gives {true, true, true, true, false,
  // true}.
  for (size_t i = fixed; i < mask.size(); ++i) {
    // Other characters get no placeholder, because they take up no bytes in an entry; a dummy
    // element here would shift the fields read after it.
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
    // Fields read before the stop are kept, so the result can be shorter than `kinds`.
    if (!reader.Expect(4)) break;
    if (isString)
      fields.emplace_back(reader.LPS());
    else
      fields.emplace_back(reader.UL());
  }
  return fields;
}

// The type held by each element decides its encoding; the mask is not consulted. Whoever fills
// `extra` must keep it in step with the list's mask, or a reader will split the entry's bytes in
// other places.
void writeExtra(PacketBuilder& builder, const std::vector<MaskField>& fields) {
  for (const MaskField& field : fields) {
    if (const auto* text = std::get_if<std::string>(&field))
      builder.LPS(*text);
    else
      builder.UL(std::get<uint32_t>(field));
  }
}

// The member's type picks the overload at compile time, so a layout with a new member type needs
// both a readField and a writeField for it.
void readField(PacketReader& reader, uint32_t& value) { value = reader.UL(); }
void readField(PacketReader& reader, std::string& text) { text = reader.LPS(); }
void readField(PacketReader& reader, Uidl& uidl) {
  // A UIDL has no length prefix on the wire; the array's own size says how many bytes to take.
  const std::vector<uint8_t> bytes = reader.Raw(uidl.size());
  // Copying what Raw returned, not a fixed 8 bytes, keeps a shorter result from being read past
  // its end; the rest of the array keeps its zeros.
  std::copy(bytes.begin(), bytes.end(), uidl.begin());
}

void writeField(PacketBuilder& builder, uint32_t value) { builder.UL(value); }
void writeField(PacketBuilder& builder, const std::string& text) { builder.LPS(text); }
void writeField(PacketBuilder& builder, const Uidl& uidl) { builder.Raw(uidl); }

// A fixed layout is one list of X's members in payload order (a tuple of member pointers, written
// next to the packet's Parse and Write); reading and writing both go through that list.
template <typename X, typename... Fields>
void readFields(PacketReader& reader, X& packet, const std::tuple<Fields X::*...>& layout) {
  // A fold over the comma operator runs left to right, so fields are consumed in tuple order.
  // Passing the reads as function arguments would leave their order unspecified.
  std::apply([&](auto... field) { (readField(reader, packet.*field), ...); }, layout);
}

template <typename X, typename... Fields>
void writeFields(PacketBuilder& builder, const X& packet, const std::tuple<Fields X::*...>& layout) {
  std::apply([&](auto... field) { (writeField(builder, packet.*field), ...); }, layout);
}

template <typename X, typename... Fields>
X parseFields(PacketReader& reader, const std::tuple<Fields X::*...>& layout) {
  // Members missing from the layout keep their defaults here, such as `trailing` of MessageAck or
  // `extra` of a contact; the callers fill those afterwards.
  X packet{};
  readFields(reader, packet, layout);
  return packet;
}

// Not a packet of its own: Login2, UserStatus and ChangeStatus embed these three strings at
// different places in their layouts.
constexpr std::tuple kStatusText{&StatusText::type, &StatusText::title, &StatusText::description};

}  // namespace

// The order in the tuple is the wire order; the order of declaration in the struct has no effect.
// To add a field to a fixed layout, extend the tuple, and both Parse and Write follow.
constexpr std::tuple kHelloAck{&HelloAck::pingPeriod};
HelloAck HelloAck::Parse(PacketReader& reader) { return parseFields(reader, kHelloAck); }
void HelloAck::Write(PacketBuilder& builder) const { writeFields(builder, *this, kHelloAck); }

constexpr std::tuple kConnectionParams{&ConnectionParams::pingPeriod};
ConnectionParams ConnectionParams::Parse(PacketReader& reader) { return parseFields(reader, kConnectionParams); }
void ConnectionParams::Write(PacketBuilder& builder) const { writeFields(builder, *this, kConnectionParams); }

Login2 Login2::Parse(PacketReader& reader) {
  Login2 login;
  login.login = reader.LPS();
  login.password = reader.LPS();
  login.status = reader.UL();
  // The version comes from the packet's own header, so the same reader code serves clients of
  // different revisions.
  const uint32_t version = reader.Header().Version;
  // In the older layout the user agent directly follows the status. The members of later revisions
  // keep their defaults on this path.
  if (!atLeast(version, mrim::PROTO_VERSION_1_14)) {
    login.userAgent = reader.LPS();
    login.caption = reader.LPS();
    return login;
  }
  readFields(reader, login.statusText, kStatusText);
  login.features = reader.UL();
  login.clientString = reader.LPS();
  // The locale sits before the user agent, not at the end. For 1.15 the test is 15 >= 16, false;
  // reading a locale anyway would swallow the user agent.
  if (atLeast(version, mrim::PROTO_VERSION_1_16)) login.locale = reader.LPS();
  login.userAgent = reader.LPS();
  return login;
}

void Login2::Write(PacketBuilder& builder) const {
  builder.LPS(login).LPS(password).UL(status);
  // The builder must have its version before Write runs, as Build arranges; the layout is chosen
  // here. Members that the chosen layout lacks are dropped silently: the caption from 1.14 on, the
  // locale below 1.16.
  const uint32_t version = builder.Header().Version;
  if (!atLeast(version, mrim::PROTO_VERSION_1_14)) {
    builder.LPS(userAgent).LPS(caption);
    return;
  }
  writeFields(builder, statusText, kStatusText);
  builder.UL(features).LPS(clientString);
  if (atLeast(version, mrim::PROTO_VERSION_1_16)) builder.LPS(locale);
  builder.LPS(userAgent);
}

constexpr std::tuple kLoginRej{&LoginRej::reason};
LoginRej LoginRej::Parse(PacketReader& reader) { return parseFields(reader, kLoginRej); }
void LoginRej::Write(PacketBuilder& builder) const { writeFields(builder, *this, kLoginRej); }

constexpr std::tuple kLogout{&Logout::reason};
Logout Logout::Parse(PacketReader& reader) { return parseFields(reader, kLogout); }
void Logout::Write(PacketBuilder& builder) const { writeFields(builder, *this, kLogout); }

constexpr std::tuple kMessage{&Message::flags, &Message::to, &Message::text, &Message::rtf};
Message Message::Parse(PacketReader& reader) { return parseFields(reader, kMessage); }
void Message::Write(PacketBuilder& builder) const { writeFields(builder, *this, kMessage); }

constexpr std::tuple kMessageAck{&MessageAck::msgId, &MessageAck::flags, &MessageAck::from, &MessageAck::text,
                                 &MessageAck::rtf};
MessageAck MessageAck::Parse(PacketReader& reader) {
  MessageAck message = parseFields(reader, kMessageAck);
  // Must come after the fixed fields, since it takes whatever they left.
  message.trailing = reader.Rest();
  return message;
}

void MessageAck::Write(PacketBuilder& builder) const {
  writeFields(builder, *this, kMessageAck);
  if (!trailing.empty()) builder.Raw(trailing);
}

constexpr std::tuple kMessageStatus{&MessageStatus::status};
MessageStatus MessageStatus::Parse(PacketReader& reader) { return parseFields(reader, kMessageStatus); }
void MessageStatus::Write(PacketBuilder& builder) const { writeFields(builder, *this, kMessageStatus); }

constexpr std::tuple kMessageRecv{&MessageRecv::from, &MessageRecv::msgId};
MessageRecv MessageRecv::Parse(PacketReader& reader) { return parseFields(reader, kMessageRecv); }
void MessageRecv::Write(PacketBuilder& builder) const { writeFields(builder, *this, kMessageRecv); }

UserStatus UserStatus::Parse(PacketReader& reader) {
  UserStatus presence;
  presence.status = reader.UL();
  // From 1.14 the three status strings stand between the status and the e-mail, so the wrong
  // branch would take the status type for the address.
  if (!atLeast(reader.Header().Version, mrim::PROTO_VERSION_1_14)) {
    presence.email = reader.LPS();
    return presence;
  }
  readFields(reader, presence.statusText, kStatusText);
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
  writeFields(builder, statusText, kStatusText);
  builder.LPS(email).UL(features).LPS(userAgent);
}

ChangeStatus ChangeStatus::Parse(PacketReader& reader) {
  ChangeStatus change;
  change.status = reader.UL();
  // The limit is 1.15 here, not 1.14 as in Login2 and UserStatus: a 1.14 packet still holds the
  // status alone.
  if (!atLeast(reader.Header().Version, mrim::PROTO_VERSION_1_15)) return change;
  readFields(reader, change.statusText, kStatusText);
  change.features = reader.UL();
  return change;
}

void ChangeStatus::Write(PacketBuilder& builder) const {
  builder.UL(status);
  // Same limit as in Parse; the two must change together.
  if (!atLeast(builder.Header().Version, mrim::PROTO_VERSION_1_15)) return;
  writeFields(builder, statusText, kStatusText);
  builder.UL(features);
}

ContactList2::Head ContactList2::ReadHead(PacketReader& reader) {
  Head head;
  head.status = reader.UL();
  // The count stays 0 and the masks empty, so ReadGroup and ReadContact also refuse to read on
  // with this head.
  if (head.status != 0) return head;
  head.groupCount = reader.UL();
  head.groupMask = reader.LPS();
  head.contactMask = reader.LPS();
  // The masks are decoded once here and reused for each entry. Their first 2 and 6 characters are
  // skipped unchecked, since kGroup and kContact read those fields whatever the mask says.
  head.groupExtra = extraFields(head.groupMask, GroupFixedFields);
  head.contactExtra = extraFields(head.contactMask, ContactFixedFields);
  return head;
}

// The fixed fields of an entry; a mask may announce more after them.
constexpr std::tuple kGroup{&ContactList2::Group::flags, &ContactList2::Group::name};
// The member counts of kGroup and kContact must equal GroupFixedFields and ContactFixedFields, 2
// and 6; otherwise the extra fields would be taken from the wrong place in the mask.
constexpr std::tuple kContact{&ContactList2::Contact::flags,       &ContactList2::Contact::group,
                              &ContactList2::Contact::email,       &ContactList2::Contact::nick,
                              &ContactList2::Contact::serverFlags, &ContactList2::Contact::status};
std::optional<ContactList2::Group> ContactList2::ReadGroup(PacketReader& reader, const Head& head, uint32_t index) {
  // The index test keeps contacts from being read as groups: with a count of 2, indexes 0 and 1
  // are read and 2 ends the groups, though bytes remain.
  if (head.status != 0 || index >= head.groupCount || reader.Left() < 4) return std::nullopt;
  Group group = parseFields(reader, kGroup);
  group.extra = readExtra(reader, head.groupExtra);
  return group;
}

// The packet has no contact count, so only the end of the payload stops the contacts. Called
// before the groups are used up, this would decode a group's bytes as a contact.
std::optional<ContactList2::Contact> ContactList2::ReadContact(PacketReader& reader, const Head& head) {
  if (head.status != 0 || reader.Left() < 4) return std::nullopt;
  Contact contact = parseFields(reader, kContact);
  contact.extra = readExtra(reader, head.contactExtra);
  return contact;
}

ContactList2 ContactList2::Parse(PacketReader& reader) {
  ContactList2 list;
  const Head head = ReadHead(reader);
  // The head's values replace the struct's defaults, so after a status other than 0 both masks are
  // empty, not "us" and "uussuus".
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
  // The count is taken from the vector, so it matches the groups that follow; the masks go out as
  // stored.
  builder.UL(static_cast<uint32_t>(groups.size())).LPS(groupMask).LPS(contactMask);
  for (const Group& group : groups) {
    writeFields(builder, group, kGroup);
    writeExtra(builder, group.extra);
  }
  // Contacts must come last, as a reader takes all that follows the groups for contacts.
  for (const Contact& contact : contacts) {
    writeFields(builder, contact, kContact);
    writeExtra(builder, contact.extra);
  }
}

constexpr std::tuple kModifyContact{&ModifyContact::id,    &ModifyContact::flags, &ModifyContact::group,
                                    &ModifyContact::email, &ModifyContact::nick,  &ModifyContact::phones};
ModifyContact ModifyContact::Parse(PacketReader& reader) { return parseFields(reader, kModifyContact); }
void ModifyContact::Write(PacketBuilder& builder) const { writeFields(builder, *this, kModifyContact); }

constexpr std::tuple kModifyContactAck{&ModifyContactAck::status};
ModifyContactAck ModifyContactAck::Parse(PacketReader& reader) { return parseFields(reader, kModifyContactAck); }
void ModifyContactAck::Write(PacketBuilder& builder) const { writeFields(builder, *this, kModifyContactAck); }

// `reserved` holds its place between the nickname and the text. Without it, its 4 bytes would be
// read as the start of authText.
constexpr std::tuple kAddContact{&AddContact::flags, &AddContact::group,    &AddContact::email,
                                 &AddContact::nick,  &AddContact::reserved, &AddContact::authText};
AddContact AddContact::Parse(PacketReader& reader) { return parseFields(reader, kAddContact); }
void AddContact::Write(PacketBuilder& builder) const { writeFields(builder, *this, kAddContact); }

constexpr std::tuple kAddContactAck{&AddContactAck::status, &AddContactAck::index};
AddContactAck AddContactAck::Parse(PacketReader& reader) { return parseFields(reader, kAddContactAck); }
void AddContactAck::Write(PacketBuilder& builder) const { writeFields(builder, *this, kAddContactAck); }

constexpr std::tuple kAuthorize{&Authorize::email};
Authorize Authorize::Parse(PacketReader& reader) { return parseFields(reader, kAuthorize); }
void Authorize::Write(PacketBuilder& builder) const { writeFields(builder, *this, kAuthorize); }

constexpr std::tuple kAuthorizeAck{&AuthorizeAck::email};
AuthorizeAck AuthorizeAck::Parse(PacketReader& reader) { return parseFields(reader, kAuthorizeAck); }
void AuthorizeAck::Write(PacketBuilder& builder) const { writeFields(builder, *this, kAuthorizeAck); }

constexpr std::tuple kMailboxStatus{&MailboxStatus::unread};
MailboxStatus MailboxStatus::Parse(PacketReader& reader) { return parseFields(reader, kMailboxStatus); }
void MailboxStatus::Write(PacketBuilder& builder) const { writeFields(builder, *this, kMailboxStatus); }

constexpr std::tuple kNewMail{&NewMail::sender, &NewMail::subject, &NewMail::date, &NewMail::unread};
NewMail NewMail::Parse(PacketReader& reader) { return parseFields(reader, kNewMail); }
void NewMail::Write(PacketBuilder& builder) const { writeFields(builder, *this, kNewMail); }

std::optional<UserInfo::Pair> UserInfo::ReadPair(PacketReader& reader) {
  if (reader.Left() < 4) return std::nullopt;
  Pair pair;
  pair.key = reader.LPS();
  // No value differs from an empty one: if the payload ends after the key, `value` stays unset,
  // while an empty LPS sets it to "". Write relies on this to reproduce the packet.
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
    // A pair without a value is only unambiguous at the end of the list; earlier, a reader would
    // take the next key for its value.
    if (pair.value) builder.LPS(*pair.value);
  }
}

constexpr std::tuple kAnketaHead{&AnketaInfo::Head::status, &AnketaInfo::Head::fieldCount, &AnketaInfo::Head::maxRows,
                                 &AnketaInfo::Head::serverTime};
AnketaInfo::Head AnketaInfo::ReadHead(PacketReader& reader) {
  Head head = parseFields(reader, kAnketaHead);
  // A huge fieldCount costs no more than the payload allows, as each name uses up at least 4
  // bytes.
  for (; head.namesRead < head.fieldCount && reader.Left() >= 4; ++head.namesRead) {
    std::string name = reader.LPS();
    // The name is read before this test so that the cursor also passes names that are not kept.
    // With 300 names present, namesRead ends at 300 and fieldNames holds 256.
    if (head.namesRead < MaxFieldNames) head.fieldNames.push_back(std::move(name));
  }
  return head;
}

// Values come as one flat run without row marks; a caller forms rows by counting fieldCount values
// for each.
std::optional<std::string> AnketaInfo::ReadValue(PacketReader& reader) {
  if (reader.Left() < 4) return std::nullopt;
  return reader.LPS();
}

AnketaInfo AnketaInfo::Parse(PacketReader& reader) {
  AnketaInfo info;
  info.head = ReadHead(reader);
  // Compares namesRead, not fieldNames.size(), which stops at 256 even when all names arrived. The
  // result of Expect is not needed: the call is there to have the reader note the missing field.
  if (info.head.namesRead < info.head.fieldCount) reader.Expect(4);
  while (auto value = ReadValue(reader)) info.values.push_back(std::move(*value));
  return info;
}

void AnketaInfo::Write(PacketBuilder& builder) const {
  // fieldCount is written as stored, not derived from fieldNames, so whoever builds the packet
  // must set it to the number of names. namesRead never goes on the wire.
  writeFields(builder, head, kAnketaHead);
  for (const std::string& name : head.fieldNames) builder.LPS(name);
  for (const std::string& value : values) builder.LPS(value);
}

constexpr std::tuple kSearchField{&WpRequest::Field::key, &WpRequest::Field::value};
// The loop asks only for the 4 bytes of a key, so a key whose value was cut off still yields a
// field, with an empty value.
WpRequest WpRequest::Parse(PacketReader& reader) {
  WpRequest request;
  while (reader.Left() >= 4) request.fields.push_back(parseFields(reader, kSearchField));
  if (!reader.AtEnd()) reader.Expect(4);
  return request;
}

// No count precedes the pairs; the end of the payload ends them.
void WpRequest::Write(PacketBuilder& builder) const {
  for (const Field& field : fields) writeFields(builder, field, kSearchField);
}

constexpr std::tuple kOfflineMessageAck{&OfflineMessageAck::uidl, &OfflineMessageAck::message};
OfflineMessageAck OfflineMessageAck::Parse(PacketReader& reader) { return parseFields(reader, kOfflineMessageAck); }
void OfflineMessageAck::Write(PacketBuilder& builder) const { writeFields(builder, *this, kOfflineMessageAck); }

// The same 8 raw bytes as in OfflineMessageAck, so a UIDL received there can be sent back
// unchanged to name the message.
constexpr std::tuple kDeleteOfflineMessage{&DeleteOfflineMessage::uidl};
DeleteOfflineMessage DeleteOfflineMessage::Parse(PacketReader& reader) {
  return parseFields(reader, kDeleteOfflineMessage);
}
void DeleteOfflineMessage::Write(PacketBuilder& builder) const { writeFields(builder, *this, kDeleteOfflineMessage); }

}  // namespace protocol
