// Each packet struct reads its payload and writes the same bytes back; payloads as servers of today
// send them read without error and with no byte left over; a payload cut short is refused by Read
// and read as far as it goes by Parse.
#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/mrim.h"

namespace {

using namespace protocol;
using Bytes = std::vector<uint8_t>;

// Spaces are skipped wherever they stand, so rows can be grouped by field. Digits are taken in
// pairs, "1e00" giving 0x1e and 0x00; a single digit left at the end is dropped without an error,
// so a row with an odd count loses half a byte.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (const char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The builder gets no payload here, so the length is set by hand. For the cut payloads it equals
// what is really there, which puts the fault inside the fields and not between header and data.
pworks::TPacketHeader headerFor(uint32_t type, uint32_t version, size_t length) {
  pworks::TPacketHeader header = PacketBuilder(type).Version(version).Header();
  header.DataLength = static_cast<uint32_t>(length);
  return header;
}

// When Read gives nothing, written stays empty, so the comparison of bytes fails along with the
// read flag for a payload that is not empty.
struct Outcome {
  bool read = false;  // Read gave a struct
  bool atEnd = false;
  Bytes written;  // the struct written back
};

// Reads a payload as X and builds it again under the same version. The version must match on both
// sides because it decides the layout: Login2 at 1.13 and at 1.16 holds different fields.
template <typename X>
Outcome roundTrip(const Bytes& payload, uint32_t version) {
  PacketReader reader(headerFor(X::Type, version, payload.size()), payload);
  Outcome outcome;
  const std::optional<X> packet = X::Read(reader);
  outcome.read = packet.has_value();
  outcome.atEnd = reader.AtEnd();
  if (packet) outcome.written = Build(*packet, 0, version).Payload();
  return outcome;
}

// One table row. The function hides the struct's type, so rows for different packets can share one
// vector and one loop.
struct Row {
  const char* name;
  std::function<Outcome(const Bytes&, uint32_t)> run;
  uint32_t version;
  std::string hex;
};

template <typename X>
std::function<Outcome(const Bytes&, uint32_t)> as() {
  return &roundTrip<X>;
}

constexpr uint32_t kV13 = mrim::PROTO_VERSION;

// LPS helpers for readable rows: "05000000 68656c6c6f" is "hello".
const std::string kBob = "0b000000 626f62406d61696c2e7275";  // bob@mail.ru
// A text of length zero is just its 4-byte length, the same bytes as the number 0.
const std::string kEmpty = "00000000";
const std::string kSpace = "01000000 20";

// After two numbers, the second being the group count, come two masks, "us" for groups and
// "uussuus" for contacts. A u stands for a 4-byte number and an s for a text with its length in
// front. Then follow two groups and two contacts laid out by those masks, with no contact count:
// contacts run to the end of the payload.
const std::string kContactListToday =
    "00000000 02000000 02000000 7573 07000000 75757373757573 02000000 07000000 467269656e6473 02000001 07000000 "
    "caeeebebe5e3e8 00000000 00000000 0b000000 626f62406d61696c2e7275 03000000 426f62 00000000 00000000 00000000 "
    "00000000 00000000 0d000000 6361726f6c406d61696c2e7275 05000000 cafdf0eeeb 00000000 00000000 00000000";
// Message number, flags, sender, text and a rich-text part of one space, then twelve zero bytes
// beyond the known fields.
const std::string kMessageAckToday =
    "dc89bca8 00000000 0d000000 616c696365406d61696c2e7275 09000000 48656c6c6f20426f62 01000000 20 "
    "000000000000000000000000";

// Writes a text as hex in its wire form, a 4-byte length with the low byte first and then the
// bytes: "Bob" gives "03000000 426f62 ".
std::string lps(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  const auto n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<uint8_t>(n >> (8 * i));
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  out += ' ';
  for (const char c : text) {
    // The cast comes before the shift because char may be signed: a byte such as 0xCA would
    // otherwise be negative and index before the digits.
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out + ' ';
}

std::string userInfoToday() {
  std::string hex;
  for (const char* key : {"MRIM.NICKNAME", "MESSAGES.TOTAL", "MESSAGES.UNREAD", "client.endpoint", "micblog.status.id",
                          "micblog.status.time", "micblog.status.text"})
    hex += lps(key) + lps("1");
  // Seven pairs are followed by a lone empty key with no value after it, so the payload ends in
  // the middle of a pair.
  return hex + kEmpty;
}

// Built on first use and kept, so the returned reference stays valid. A struct whose layout
// changes with the version has a row for several versions. The row "ContactList2 refused" holds
// one nonzero number and nothing more; the name speaks of the answer it carries, and Read must
// still return a struct for it.
const std::vector<Row>& rows() {
  static const std::vector<Row> kTable = {
      {"HelloAck", as<HelloAck>(), kV13, "1e000000"},
      {"ConnectionParams", as<ConnectionParams>(), kV13, "3c000000"},
      {"Login2 1.13", as<Login2>(), kV13, kBob + lps("secret") + "01000000" + lps("onLine") + lps("Bob")},
      {"Login2 1.15", as<Login2>(), mrim::PROTO_VERSION_1_15,
       kBob + lps("secret") + "04000000" + lps("STATUS_DND") + lps("t") + lps("d") + "03000000" + lps("client") +
           lps("agent")},
      {"Login2 1.16", as<Login2>(), mrim::PROTO_VERSION_1_16,
       kBob + lps("secret") + "01000000" + lps("STATUS_ONLINE") + kEmpty + kEmpty + "01000000" + lps("client") +
           lps("ru") + lps("agent")},
      {"LoginRej", as<LoginRej>(), kV13, lps("Invalid login")},
      {"Logout", as<Logout>(), kV13, "10000000"},
      {"Message", as<Message>(), kV13, "08000000" + kBob + lps("hi") + kSpace},
      {"MessageAck", as<MessageAck>(), kV13, "07000000 00040000" + kBob + lps("hi") + kSpace},
      {"MessageAck today", as<MessageAck>(), kV13, kMessageAckToday},
      {"MessageStatus", as<MessageStatus>(), kV13, "00000000"},
      {"MessageRecv", as<MessageRecv>(), kV13, kBob + "07000000"},
      {"UserStatus 1.13", as<UserStatus>(), kV13, "02000000" + kBob},
      {"UserStatus 1.14", as<UserStatus>(), mrim::PROTO_VERSION_1_14,
       "04000000" + lps("STATUS_DND") + lps("title") + lps("text") + kBob + "ff030000" + lps("agent")},
      {"ChangeStatus 1.13", as<ChangeStatus>(), kV13, "03000080"},
      {"ChangeStatus 1.15", as<ChangeStatus>(), mrim::PROTO_VERSION_1_15,
       "04000000" + lps("status_5") + lps("title") + kEmpty + "00000000"},
      {"ContactList2 today", as<ContactList2>(), kV13, kContactListToday},
      {"ContactList2 1.15 mask", as<ContactList2>(), mrim::PROTO_VERSION_1_15,
       "00000000 01000000" + lps("us") + lps("uussuussssus") + "00000000" + lps("G") + "00000000 00000000" + kBob +
           lps("Bob") + "00000000 04000000" + kEmpty + lps("STATUS_DND") + lps("t") + lps("d") + "01000000" +
           lps("agent")},
      {"ContactList2 refused", as<ContactList2>(), kV13, "02000000"},
      {"ModifyContact", as<ModifyContact>(), kV13, "05000000 01000000 00000000" + kBob + lps("Bob") + kEmpty},
      {"ModifyContactAck", as<ModifyContactAck>(), kV13, "00000000"},
      {"AddContact", as<AddContact>(), kV13, "00000000 01000000" + kBob + lps("Bob") + "00000000" + lps("please")},
      {"AddContactAck", as<AddContactAck>(), kV13, "00000000 05000000"},
      {"Authorize", as<Authorize>(), kV13, kBob},
      {"AuthorizeAck", as<AuthorizeAck>(), kV13, kBob},
      {"MailboxStatus", as<MailboxStatus>(), kV13, "03000000"},
      {"NewMail", as<NewMail>(), kV13, kBob + lps("Subject") + "00e1f505 02000000"},
      {"UserInfo today", as<UserInfo>(), kV13, userInfoToday()},
      {"AnketaInfo", as<AnketaInfo>(), kV13,
       "01000000 02000000 0a000000 00e1f505" + lps("Username") + lps("Domain") + lps("bob") + lps("mail.ru")},
      {"WpRequest", as<WpRequest>(), kV13, "00000000" + lps("bob") + "01000000" + lps("mail.ru")},
      {"OfflineMessageAck", as<OfflineMessageAck>(), kV13, "0102030405060708" + lps("From: bob\r\n\r\nhi")},
      {"DeleteOfflineMessage", as<DeleteOfflineMessage>(), kV13, "0102030405060708"},
  };
  return kTable;
}

// The three checks catch different mistakes: a payload not understood, bytes left unread, and a
// field that is read but lost or changed on writing. For a new packet struct, add a row to the
// table.
TEST(Messages, EveryStructWritesBackTheBytesItRead) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const Bytes payload = fromHex(row.hex);
    const Outcome outcome = row.run(payload, row.version);
    EXPECT_TRUE(outcome.read);
    EXPECT_TRUE(outcome.atEnd);
    EXPECT_EQ(outcome.written, payload);
  }
}

TEST(Messages, TodaysContactListReadsItsGroupsAndContacts) {
  const Bytes payload = fromHex(kContactListToday);
  PacketReader reader(headerFor(ContactList2::Type, kV13, payload.size()), payload);
  const auto list = ContactList2::Read(reader);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->groups.size(), 2u);
  EXPECT_EQ(list->groups[0].name, "Friends");
  EXPECT_EQ(list->groups[0].flags, 0x2u);
  EXPECT_EQ(list->groups[1].name, "\xca\xee\xeb\xeb\xe5\xe3\xe8");  // Коллеги in cp1251
  // The low byte comes first on the wire, so 02 00 00 01 reads as 0x01000002: the 2 of the first
  // group with another bit set in the top byte.
  EXPECT_EQ(list->groups[1].flags, 0x01000002u);
  ASSERT_EQ(list->contacts.size(), 2u);
  EXPECT_EQ(list->contacts[0].email, "bob@mail.ru");
  EXPECT_EQ(list->contacts[0].nick, "Bob");
  EXPECT_EQ(list->contacts[1].email, "carol@mail.ru");
  EXPECT_EQ(list->contacts[1].status, mrim::STATUS_OFFLINE);
  // The contact mask has seven letters. The first six fill named fields, and the seventh, an empty
  // text here, is kept in extra so that it can be written back.
  EXPECT_EQ(list->contacts[1].extra, std::vector<MaskField>{std::string()});  // the phone
}

TEST(Messages, TodaysMessageAckAndUserInfoKeepWhatFollowsTheFields) {
  const Bytes ackPayload = fromHex(kMessageAckToday);
  PacketReader ackReader(headerFor(MessageAck::Type, kV13, ackPayload.size()), ackPayload);
  const auto ack = MessageAck::Read(ackReader);
  ASSERT_TRUE(ack);
  // The bytes dc 89 bc a8 with the low byte first.
  EXPECT_EQ(ack->msgId, 0xa8bc89dcu);
  EXPECT_EQ(ack->from, "alice@mail.ru");
  EXPECT_EQ(ack->text, "Hello Bob");
  EXPECT_EQ(ack->rtf, " ");
  // The twelve bytes after the rich-text part are kept as they came; without them the "MessageAck
  // today" row could not be written back whole.
  EXPECT_EQ(ack->trailing, Bytes(12, 0));

  const Bytes infoPayload = fromHex(userInfoToday());
  PacketReader infoReader(headerFor(UserInfo::Type, kV13, infoPayload.size()), infoPayload);
  const auto info = UserInfo::Read(infoReader);
  ASSERT_TRUE(info);
  // Seven full pairs and the lone key at the end. Its value is absent and not an empty text, a
  // difference the writer needs: an empty text would add four bytes that were not in the payload.
  ASSERT_EQ(info->pairs.size(), 8u);
  EXPECT_EQ(info->pairs[0].key, "MRIM.NICKNAME");
  EXPECT_EQ(info->pairs[6].value, "1");
  EXPECT_EQ(info->pairs[7].key, "");
  EXPECT_FALSE(info->pairs[7].value.has_value());
}

// Cut payloads: Read refuses them, Parse gives what arrived and 0 or empty for the rest.
TEST(Messages, AFieldCutShortIsRefusedByReadAndEmptyForParse) {
  struct Case {
    const char* name;
    std::string hex;
  };
  // The first case announces 0xff = 255 bytes of text with two left, the second ends right after
  // the text, and the third has two of the four bytes of the flags.
  const std::vector<Case> cuts = {
      {"text announced longer than what is left", "07000000 00000000" + kBob + "ff000000 6869"},
      {"rich-text part missing", "07000000 00000000" + kBob + lps("hi")},
      {"flags cut inside", "07000000 0000"},
  };
  for (const Case& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const Bytes payload = fromHex(cut.hex);
    PacketReader strict(headerFor(MessageAck::Type, kV13, payload.size()), payload);
    EXPECT_FALSE(MessageAck::Read(strict));
    // Parse gets a reader of its own, because the strict attempt has already moved the first one
    // through the payload.
    PacketReader loose(headerFor(MessageAck::Type, kV13, payload.size()), payload);
    const MessageAck ack = MessageAck::Parse(loose);
    // The message number is whole in each case, so Parse has to deliver it however early the cut
    // comes.
    EXPECT_EQ(ack.msgId, 7u);
    EXPECT_EQ(ack.rtf, "");
  }

  // A contact list whose count promises more groups than arrived, and a mask longer than the rest.
  const Bytes list = fromHex("00000000 05000000" + lps("us") + lps(std::string(1000, 'u')) + "00000000" + lps("G"));
  PacketReader strict(headerFor(ContactList2::Type, kV13, list.size()), list);
  EXPECT_FALSE(ContactList2::Read(strict));
  PacketReader loose(headerFor(ContactList2::Type, kV13, list.size()), list);
  const ContactList2 parsed = ContactList2::Parse(loose);
  // The count says 5 but the data ends after "G", so one group comes out and not four more empty
  // ones. The contact mask of 1000 numbers would need 4000 bytes for one contact, and none are
  // left.
  ASSERT_EQ(parsed.groups.size(), 1u);
  EXPECT_EQ(parsed.groups[0].name, "G");
  EXPECT_TRUE(parsed.contacts.empty());
}

}  // namespace

namespace {

// Mend: search results keep at most AnketaInfo::MaxFieldNames field names, however many the head
// claims and the payload holds, and still read past all of them to the first value.
TEST(Messages, SearchResultsKeepABoundedNumberOfFieldNames) {
  PacketBuilder result(AnketaInfo::Type);
  // The second number is the claimed count of fields, 0x80000000, far more than the payload can
  // hold, so the reading has to end with the data and not with the claim.
  result.UL(1).UL(0x80000000u).UL(50).UL(0);
  const uint32_t names = 100000;
  result.Raw(Bytes(names * 4, 0));  // empty names, 4 bytes each
  PacketReader reader(result.Header(), result.Payload());
  const AnketaInfo::Head head = AnketaInfo::ReadHead(reader);
  // All 100000 names are counted and their 400000 bytes consumed, though the list of kept names
  // stops at the limit. That is why namesRead and the size of fieldNames can differ.
  EXPECT_EQ(head.namesRead, names);
  EXPECT_EQ(head.fieldNames.size(), AnketaInfo::MaxFieldNames);
  EXPECT_TRUE(reader.AtEnd());

  // A claim within what arrived keeps every name, and a count past the payload is no whole packet.
  const AnketaInfo small{{1, 2, 50, 0, {"Username", "Domain"}, 2}, {"bob", "mail.ru"}};
  PacketBuilder written = Build(small);
  PacketReader again(written.Header(), written.Payload());
  const std::optional<AnketaInfo> read = AnketaInfo::Read(again);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->head.fieldNames, small.head.fieldNames);
  EXPECT_EQ(read->values, small.values);
  // Sixteen bytes are the head's four numbers. The claim of two fields is still there but their
  // names are gone, so Read must give nothing.
  PacketReader claimed(written.Header(), std::span<const uint8_t>(written.Payload()).first(16));
  EXPECT_FALSE(AnketaInfo::Read(claimed));
}

}  // namespace
