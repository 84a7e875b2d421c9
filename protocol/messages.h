// Every packet type the project reads or writes, each laid out once: a struct of its fields with
//   static std::optional<X> Read(PacketReader&)  nothing when a field was cut short;
//   static X Parse(PacketReader&)                what is there: a field that does not fit yields 0 or
//                                                empty, as the component takes every packet;
//   void Write(PacketBuilder&) const             the fields in order, onto a builder of type X::Type.
// Where a later protocol revision changes a layout, the header's version decides: Parse reads and
// Write writes the layout of the version in the reader's or the builder's header.
// Packets with many entries (the contact list, user information, search results) also offer their
// entries one at a time, so a reader need not hold a whole large packet in memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/mrim.h"
#include "protocol/packet.h"

namespace protocol {

// The packet's fields as X::Parse reads them, or nothing when one of them did not fit.
template <typename X>
std::optional<X> ReadWhole(PacketReader& reader) {
  X packet = X::Parse(reader);
  if (!reader.Whole()) return std::nullopt;
  return packet;
}

// A builder of the packet's type holding its fields; `version` selects the revision's layout.
template <typename X>
PacketBuilder Build(const X& packet, uint32_t seq = 0, uint32_t version = mrim::PROTO_VERSION) {
  PacketBuilder builder(X::Type, seq);
  builder.Version(version);
  packet.Write(builder);
  return builder;
}

// A status with a type and texts (from revision 1.14 on): "STATUS_ONLINE", "STATUS_DND", "status_N"...
struct StatusText {
  std::string type;
  std::string title;
  std::string description;
};

struct HelloAck {
  static constexpr uint32_t Type = mrim::MRIM_CS_HELLO_ACK;
  uint32_t pingPeriod = 0;  // seconds
  static HelloAck Parse(PacketReader& reader);
  static std::optional<HelloAck> Read(PacketReader& reader) { return ReadWhole<HelloAck>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct ConnectionParams {
  static constexpr uint32_t Type = mrim::MRIM_CS_CONNECTION_PARAMS;
  uint32_t pingPeriod = 0;  // seconds
  static ConnectionParams Parse(PacketReader& reader);
  static std::optional<ConnectionParams> Read(PacketReader& reader) { return ReadWhole<ConnectionParams>(reader); }
  void Write(PacketBuilder& builder) const;
};

// 1.13: login, password, status, user agent, caption. From 1.14 the status carries its type and
// texts, a feature mask and a client string follow, 1.16 adds the locale, and the caption is gone.
struct Login2 {
  static constexpr uint32_t Type = mrim::MRIM_CS_LOGIN2;
  std::string login;
  std::string password;
  uint32_t status = 0;
  std::string userAgent;
  std::string caption;  // 1.13 only
  // From 1.14:
  StatusText statusText;
  uint32_t features = 0;
  std::string clientString;
  std::string locale;  // from 1.16
  static Login2 Parse(PacketReader& reader);
  static std::optional<Login2> Read(PacketReader& reader) { return ReadWhole<Login2>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct LoginRej {
  static constexpr uint32_t Type = mrim::MRIM_CS_LOGIN_REJ;
  std::string reason;
  static LoginRej Parse(PacketReader& reader);
  static std::optional<LoginRej> Read(PacketReader& reader) { return ReadWhole<LoginRej>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct Logout {
  static constexpr uint32_t Type = mrim::MRIM_CS_LOGOUT;
  uint32_t reason = 0;
  static Logout Parse(PacketReader& reader);
  static std::optional<Logout> Read(PacketReader& reader) { return ReadWhole<Logout>(reader); }
  void Write(PacketBuilder& builder) const;
};

// A message from the client: text, authorization request or typing notice, by its flags.
struct Message {
  static constexpr uint32_t Type = mrim::MRIM_CS_MESSAGE;
  uint32_t flags = 0;
  std::string to;
  std::string text;
  std::string rtf;
  static Message Parse(PacketReader& reader);
  static std::optional<Message> Read(PacketReader& reader) { return ReadWhole<Message>(reader); }
  void Write(PacketBuilder& builder) const;
};

// A message to the client.
struct MessageAck {
  static constexpr uint32_t Type = mrim::MRIM_CS_MESSAGE_ACK;
  uint32_t msgId = 0;
  uint32_t flags = 0;
  std::string from;
  std::string text;
  std::string rtf;
  // Bytes after the rich-text part, as they came (some servers add 12 zero bytes); kept so that the
  // packet writes back as it was read.
  std::vector<uint8_t> trailing;
  static MessageAck Parse(PacketReader& reader);
  static std::optional<MessageAck> Read(PacketReader& reader) { return ReadWhole<MessageAck>(reader); }
  void Write(PacketBuilder& builder) const;
};

// The delivery status of the MESSAGE whose Seq the header carries.
struct MessageStatus {
  static constexpr uint32_t Type = mrim::MRIM_CS_MESSAGE_STATUS;
  uint32_t status = 0;
  static MessageStatus Parse(PacketReader& reader);
  static std::optional<MessageStatus> Read(PacketReader& reader) { return ReadWhole<MessageStatus>(reader); }
  void Write(PacketBuilder& builder) const;
};

// The receipt of a MESSAGE_ACK; its header carries the message's id as Seq.
struct MessageRecv {
  static constexpr uint32_t Type = mrim::MRIM_CS_MESSAGE_RECV;
  std::string from;
  uint32_t msgId = 0;
  static MessageRecv Parse(PacketReader& reader);
  static std::optional<MessageRecv> Read(PacketReader& reader) { return ReadWhole<MessageRecv>(reader); }
  void Write(PacketBuilder& builder) const;
};

// A contact's presence. 1.13: status, e-mail. From 1.14: status, type, title, description, e-mail,
// features, user agent.
struct UserStatus {
  static constexpr uint32_t Type = mrim::MRIM_CS_USER_STATUS;
  uint32_t status = 0;
  std::string email;
  // From 1.14:
  StatusText statusText;
  uint32_t features = 0;
  std::string userAgent;
  static UserStatus Parse(PacketReader& reader);
  static std::optional<UserStatus> Read(PacketReader& reader) { return ReadWhole<UserStatus>(reader); }
  void Write(PacketBuilder& builder) const;
};

// The client's own status. 1.13: status. From 1.15: status, type, title, description, features.
struct ChangeStatus {
  static constexpr uint32_t Type = mrim::MRIM_CS_CHANGE_STATUS;
  uint32_t status = 0;
  // From 1.15:
  StatusText statusText;
  uint32_t features = 0;
  static ChangeStatus Parse(PacketReader& reader);
  static std::optional<ChangeStatus> Read(PacketReader& reader) { return ReadWhole<ChangeStatus>(reader); }
  void Write(PacketBuilder& builder) const;
};

// A field that a contact list's mask announces beyond the fixed ones: 'u' a UL, 's' an LPS.
using MaskField = std::variant<uint32_t, std::string>;

// Status 0, then the group count, the group and contact masks, the groups and the contacts. A
// group has flags and a name (mask "us"); a contact has flags, group index, e-mail, nickname,
// server flags and status (mask "uussuu"), then whatever else the masks announce, such as the
// phone of "uussuus" or the status texts of 1.15's "uussuussssus". Mask characters other than 'u'
// and 's' announce nothing.
struct ContactList2 {
  static constexpr uint32_t Type = mrim::MRIM_CS_CONTACT_LIST2;
  static constexpr size_t GroupFixedFields = 2;
  static constexpr size_t ContactFixedFields = 6;

  struct Group {
    uint32_t flags = 0;
    std::string name;
    std::vector<MaskField> extra;
  };
  struct Contact {
    uint32_t flags = 0;
    uint32_t group = 0;
    std::string email;
    std::string nick;
    uint32_t serverFlags = 0;
    uint32_t status = 0;
    std::vector<MaskField> extra;
  };
  // What comes before the entries. Nothing more follows a status other than 0.
  struct Head {
    uint32_t status = 0;
    uint32_t groupCount = 0;
    std::string groupMask;
    std::string contactMask;
    // The extra fields each mask announces: true for an LPS, false for a UL.
    std::vector<bool> groupExtra;
    std::vector<bool> contactExtra;
  };

  uint32_t status = 0;
  std::string groupMask = "us";
  std::string contactMask = "uussuus";
  std::vector<Group> groups;
  std::vector<Contact> contacts;

  static Head ReadHead(PacketReader& reader);
  // The next group, while the head's count allows one (`index` of them were read) and a field of it
  // can start; an entry cut short is returned with what could be read.
  static std::optional<Group> ReadGroup(PacketReader& reader, const Head& head, uint32_t index);
  // The next contact, once all groups were read, while a field of it can start.
  static std::optional<Contact> ReadContact(PacketReader& reader, const Head& head);

  static ContactList2 Parse(PacketReader& reader);
  static std::optional<ContactList2> Read(PacketReader& reader) { return ReadWhole<ContactList2>(reader); }
  void Write(PacketBuilder& builder) const;
};

// A contact's change or, with CONTACT_FLAG_REMOVED, its removal.
struct ModifyContact {
  static constexpr uint32_t Type = mrim::MRIM_CS_MODIFY_CONTACT;
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t group = 0;
  std::string email;
  std::string nick;
  std::string phones;
  static ModifyContact Parse(PacketReader& reader);
  static std::optional<ModifyContact> Read(PacketReader& reader) { return ReadWhole<ModifyContact>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct ModifyContactAck {
  static constexpr uint32_t Type = mrim::MRIM_CS_MODIFY_CONTACT_ACK;
  uint32_t status = 0;
  static ModifyContactAck Parse(PacketReader& reader);
  static std::optional<ModifyContactAck> Read(PacketReader& reader) { return ReadWhole<ModifyContactAck>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct AddContact {
  static constexpr uint32_t Type = mrim::MRIM_CS_ADD_CONTACT;
  uint32_t flags = 0;
  uint32_t group = 0;
  std::string email;
  std::string nick;
  uint32_t reserved = 0;
  std::string authText;
  static AddContact Parse(PacketReader& reader);
  static std::optional<AddContact> Read(PacketReader& reader) { return ReadWhole<AddContact>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct AddContactAck {
  static constexpr uint32_t Type = mrim::MRIM_CS_ADD_CONTACT_ACK;
  uint32_t status = 0;
  uint32_t index = 0;  // the new contact's index in the list
  static AddContactAck Parse(PacketReader& reader);
  static std::optional<AddContactAck> Read(PacketReader& reader) { return ReadWhole<AddContactAck>(reader); }
  void Write(PacketBuilder& builder) const;
};

// The client grants a contact's authorization request.
struct Authorize {
  static constexpr uint32_t Type = mrim::MRIM_CS_AUTHORIZE;
  std::string email;
  static Authorize Parse(PacketReader& reader);
  static std::optional<Authorize> Read(PacketReader& reader) { return ReadWhole<Authorize>(reader); }
  void Write(PacketBuilder& builder) const;
};

// The server tells the client that a contact granted its request.
struct AuthorizeAck {
  static constexpr uint32_t Type = mrim::MRIM_CS_AUTHORIZE_ACK;
  std::string email;
  static AuthorizeAck Parse(PacketReader& reader);
  static std::optional<AuthorizeAck> Read(PacketReader& reader) { return ReadWhole<AuthorizeAck>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct MailboxStatus {
  static constexpr uint32_t Type = mrim::MRIM_CS_MAILBOX_STATUS;
  uint32_t unread = 0;
  static MailboxStatus Parse(PacketReader& reader);
  static std::optional<MailboxStatus> Read(PacketReader& reader) { return ReadWhole<MailboxStatus>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct NewMail {
  static constexpr uint32_t Type = mrim::MRIM_CS_NEW_MAIL;
  std::string sender;
  std::string subject;
  uint32_t date = 0;  // seconds since 1970, UTC
  uint32_t unread = 0;
  static NewMail Parse(PacketReader& reader);
  static std::optional<NewMail> Read(PacketReader& reader) { return ReadWhole<NewMail>(reader); }
  void Write(PacketBuilder& builder) const;
};

// Key and value pairs. Servers of today end the list with one more LPS and no value after it: that
// pair has no value.
struct UserInfo {
  static constexpr uint32_t Type = mrim::MRIM_CS_USER_INFO;
  struct Pair {
    std::string key;
    std::optional<std::string> value;
  };
  std::vector<Pair> pairs;
  // The next pair, while a field of it can start.
  static std::optional<Pair> ReadPair(PacketReader& reader);
  static UserInfo Parse(PacketReader& reader);
  static std::optional<UserInfo> Read(PacketReader& reader) { return ReadWhole<UserInfo>(reader); }
  void Write(PacketBuilder& builder) const;
};

// Search results: status, field count, the most rows, the server's time, the field names, then the
// rows' values one LPS after another.
struct AnketaInfo {
  static constexpr uint32_t Type = mrim::MRIM_CS_ANKETA_INFO;
  // Names kept of a head; those beyond are read past. A payload of empty names would otherwise
  // cost eight times its size in strings.
  static constexpr uint32_t MaxFieldNames = 256;
  struct Head {
    uint32_t status = 0;
    uint32_t fieldCount = 0;
    uint32_t maxRows = 0;
    uint32_t serverTime = 0;
    // The first MaxFieldNames of as many names as fieldCount says and the payload holds.
    std::vector<std::string> fieldNames;
    uint32_t namesRead = 0;  // names the payload held, kept or not
  };
  Head head;
  std::vector<std::string> values;
  static Head ReadHead(PacketReader& reader);
  // The next value, while a field can start.
  static std::optional<std::string> ReadValue(PacketReader& reader);
  static AnketaInfo Parse(PacketReader& reader);
  static std::optional<AnketaInfo> Read(PacketReader& reader) { return ReadWhole<AnketaInfo>(reader); }
  void Write(PacketBuilder& builder) const;
};

// Search request: pairs of a field key and its value.
struct WpRequest {
  static constexpr uint32_t Type = mrim::MRIM_CS_WP_REQUEST;
  struct Field {
    uint32_t key = 0;
    std::string value;
  };
  std::vector<Field> fields;
  static WpRequest Parse(PacketReader& reader);
  static std::optional<WpRequest> Read(PacketReader& reader) { return ReadWhole<WpRequest>(reader); }
  void Write(PacketBuilder& builder) const;
};

using Uidl = std::array<uint8_t, 8>;

// A stored message: its UIDL and the message in mail form (protocol/offline_message.h decodes it).
struct OfflineMessageAck {
  static constexpr uint32_t Type = mrim::MRIM_CS_OFFLINE_MESSAGE_ACK;
  Uidl uidl{};
  std::string message;
  static OfflineMessageAck Parse(PacketReader& reader);
  static std::optional<OfflineMessageAck> Read(PacketReader& reader) { return ReadWhole<OfflineMessageAck>(reader); }
  void Write(PacketBuilder& builder) const;
};

struct DeleteOfflineMessage {
  static constexpr uint32_t Type = mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE;
  Uidl uidl{};
  static DeleteOfflineMessage Parse(PacketReader& reader);
  static std::optional<DeleteOfflineMessage> Read(PacketReader& reader) {
    return ReadWhole<DeleteOfflineMessage>(reader);
  }
  void Write(PacketBuilder& builder) const;
};

}  // namespace protocol
