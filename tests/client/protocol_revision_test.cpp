// Sessions at protocol 1.16 beside 1.13: the login and status layouts, a person's texts as UTF-16LE,
// the contacts' status types, and the application's choice of UTF-8 or code page 1251.
#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/text_codec.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

std::string wide(const std::string& utf8) { return protocol::utf8ToUtf16le(utf8); }

const std::string kEmoji = "\xF0\x9F\x98\x80";        // U+1F600
const std::string kCjk = "\xE4\xBD\xA0\xE5\xA5\xBD";  // two Chinese characters
constexpr uint32_t kV16 = mrim::PROTO_VERSION_1_16;

struct Revision16 : ::testing::Test {
  Session s;
  void SetUp() override {
    s.k.ProtocolVersion = 16;
    s.k.UTF8Text = true;
    s.k.Mail = "user@mail.ru";
    s.k.PassWord = "pw";
    s.k.Caption = "Nick";
  }
  void logIn() {
    ASSERT_TRUE(s.open());
    s.k.SendLogin();
    s.take();
  }
};

TEST_F(Revision16, LoginCarriesTheTypedStatusFieldByField) {
  struct Case {
    const char* name;
    std::function<void(TKestrix&)> choose;
    uint32_t wire;
    std::string type, title, description;
  };
  const Case cases[] = {
      {"online", [](TKestrix& k) { k.SetStatus(OnLine); }, 1, "STATUS_ONLINE", "", ""},
      {"away", [](TKestrix& k) { k.SetStatus(Away); }, 2, "STATUS_AWAY", "", ""},
      {"invisible", [](TKestrix& k) { k.SetStatus(Invisible); }, 0x80000001, "STATUS_INVISIBLE", "", ""},
      {"do not disturb",
       [](TKestrix& k) { k.SetXStatus("STATUS_DND", "Не беспокоить", "На работе: до 18:00 " + kEmoji); }, 4,
       "STATUS_DND", "Не беспокоить", "На работе: до 18:00 " + kEmoji},
      {"numbered", [](TKestrix& k) { k.SetXStatus("status_5", "", kCjk); }, 4, "status_5", "", kCjk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.k.ProtocolVersion = 16;
    session.k.UTF8Text = true;
    session.k.Mail = "user@mail.ru";
    session.k.PassWord = "pw";
    c.choose(session.k);
    ASSERT_TRUE(session.open());
    session.k.SendLogin();
    auto sent = session.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.Version, 0x00010010u);
    const auto login = sent[0].as<protocol::Login2>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->login, "user@mail.ru");
    EXPECT_EQ(login->password, "pw");
    EXPECT_EQ(login->status, c.wire);
    EXPECT_EQ(login->statusText.type, c.type);
    EXPECT_EQ(login->statusText.title, wide(c.title));
    EXPECT_EQ(login->statusText.description, wide(c.description));
    EXPECT_EQ(login->features, 0u);  // no rich text, no smiley pictures
    EXPECT_TRUE(login->clientString.starts_with("client=\"kestrix\" version=\"")) << login->clientString;
    EXPECT_EQ(login->locale, "ru");
    EXPECT_TRUE(login->userAgent.starts_with("Kestrix/"));
  }
}

// A status set while signed in goes out in the 1.15 layout; its texts are cut where servers cut
// them, never inside a character, and the caller learns that it was cut.
TEST_F(Revision16, StatusChangesCarryTypeAndTextsCutToTheServersLengths) {
  logIn();
  const std::string longTitle = std::string(31, 'a') + kEmoji;  // the emoji would be units 32 and 33
  const std::string longDescription(130, 'd');
  EXPECT_TRUE(s.k.SetXStatus("STATUS_DND", longTitle, longDescription));
  EXPECT_FALSE(s.k.SetXStatus("status_chat", "Готов поболтать", ""));
  EXPECT_FALSE(s.k.SetXStatus("bad type!", "x", "y"));  // not a status type: nothing happens
  s.k.SetStatus(OnLine);                                // from a typed status back to plain online
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 3u);
  struct Expected {
    uint32_t wire;
    std::string type, title, description;
  };
  const Expected expected[] = {{4, "STATUS_DND", std::string(31, 'a'), std::string(128, 'd')},
                               {4, "status_chat", "Готов поболтать", ""},
                               {1, "STATUS_ONLINE", "", ""}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].header.MsgType, mrim::MRIM_CS_CHANGE_STATUS);
    EXPECT_EQ(sent[i].header.Version, 0x00010010u);
    const protocol::StatusText texts{expected[i].type, wide(expected[i].title), wide(expected[i].description)};
    EXPECT_EQ(sent[i].payload, payloadOf(protocol::ChangeStatus{expected[i].wire, texts, 0}, kV16));
  }
  EXPECT_EQ(s.k.FStatus, OnLine);
}

// A 1.13 session knows only the plain status: a typed one goes out as online, once.
TEST(Revision13, TypedStatusesGoOutAsThePlainStatus) {
  Session s;
  ASSERT_TRUE(s.open());
  s.k.SendLogin();
  s.k.SetStatus(Away);
  s.k.SetXStatus("STATUS_DND", "Не беспокоить", "");
  s.k.SetXStatus("status_chat", "", "");
  s.k.SetStatus(OnLine);
  auto sent = s.take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header.Version, 0x0001000Du);
  EXPECT_EQ(sent[1].payload, payloadOf(protocol::ChangeStatus{2, {}, 0}));
  EXPECT_EQ(sent[2].payload, payloadOf(protocol::ChangeStatus{1, {}, 0}));
  EXPECT_EQ(sent[2].header.Version, 0x0001000Du);
}

// A person's text arrives in the revision of its packet and reaches the application in the encoding
// it chose; what code page 1251 lacks becomes '?' only where the application or the wire is 1251.
TEST(PersonTexts, ArriveAndLeaveInTheApplicationsEncodingAtBothRevisions) {
  const std::string mixed = "Привет " + kEmoji + " " + kCjk + " ґ";
  const std::string mixedCp1251 = protocol::utf8ToCp1251(mixed).bytes;  // "Привет ? ?? ґ"
  struct Case {
    int revision;
    bool utf8;
    std::string incoming;  // the text field as the server sends it
    uint32_t incomingVersion;
    std::string delivered;  // what OnMessage carries
    std::string sent;       // what SendMessage(mixed or its cp1251 form) puts on the wire
  };
  const Case cases[] = {
      {16, true, wide(mixed), 0x00010010, mixed, wide(mixed)},
      {16, false, wide(mixed), 0x00010010, mixedCp1251, wide(protocol::cp1251ToUtf8(mixedCp1251))},
      {13, true, mixedCp1251, 0x0001000D, protocol::cp1251ToUtf8(mixedCp1251), mixedCp1251},
      {13, false, mixedCp1251, 0x0001000D, mixedCp1251, mixedCp1251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.revision) + (c.utf8 ? " utf8" : " cp1251"));
    Session s;
    s.k.ProtocolVersion = c.revision;
    s.k.UTF8Text = c.utf8;
    std::vector<std::string> got;
    s.k.OnMessage = [&](TObject*, Cardinal, std::string, std::string text, bool) { got.push_back(text); };
    s.k.OnContactAuthorize = [&](TObject*, Cardinal, std::string, std::string text) { got.push_back(text); };
    ASSERT_TRUE(s.open());
    for (const uint32_t flags : {0u, mrim::MESSAGE_FLAG_AUTHORIZE})
      ASSERT_TRUE(s.feed(
          packetOf(protocol::MessageAck{7, flags | mrim::MESSAGE_FLAG_NORECV, "bob@mail.ru", c.incoming, "{rtf}", {}},
                   0, c.incomingVersion)));
    EXPECT_EQ(got, (std::vector<std::string>{c.delivered, c.delivered}));
    s.k.SendMessage("bob@mail.ru", c.utf8 ? mixed : mixedCp1251);
    s.k.SendAuthorizeRequest("bob@mail.ru", c.utf8 ? mixed : mixedCp1251);
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, payloadOf(protocol::Message{0, "bob@mail.ru", c.sent, " "}));
    EXPECT_EQ(sent[1].payload, payloadOf(protocol::Message{8, "bob@mail.ru", c.sent, " "}));
  }
}

// Ill-formed UTF-16 from the network reaches the application as U+FFFD, never as broken UTF-8.
TEST_F(Revision16, IllFormedTextsFromTheServerBecomeReplacementCharacters) {
  logIn();
  std::string got;
  s.k.OnMessage = [&](TObject*, Cardinal, std::string, std::string text, bool) { got = text; };
  const std::string loneHighThenOdd = std::string("a\0\x3D\xD8", 4) + "z";
  ASSERT_TRUE(s.feed(packetOf(protocol::MessageAck{1, 4, "b@m.ru", loneHighThenOdd, "", {}}, 0, kV16)));
  EXPECT_EQ(got, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Contacts' status types and texts come with the 1.14 status notice and the 1.15 contact list; the
// application reads them from OnStatusChange and OnContact on; a typed status is online.
TEST_F(Revision16, ContactsStatusTypesAreReadableFromTheirEvents) {
  logIn();
  std::vector<std::string> seen;
  auto describe = [this](const std::string& email) {
    const TXStatus x = s.k.ContactXStatus(email);
    return x.Type + "|" + x.Title + "|" + x.Description;
  };
  s.k.OnStatusChange = [&](TObject*, std::string email, TStatusClient status) {
    seen.push_back("status " + email + " " + std::to_string(status) + " " + describe(email));
  };
  s.k.OnContactGroup = [&](TObject*, Cardinal id, std::string name) {
    seen.push_back("group " + std::to_string(id) + " " + name);
  };
  s.k.OnContact = [&](TObject*, Cardinal, std::string email, std::string nick, TStatusClient status,
                      TInvisStateClient) {
    seen.push_back("contact " + email + " " + nick + " " + std::to_string(status) + " " + describe(email));
  };
  protocol::ContactList2 list;
  list.contactMask = "uussuussssus";
  list.groups = {{0, wide("Друзья " + kEmoji), {}}};
  list.contacts = {
      {0,
       0,
       "ann@mail.ru",
       wide("Аня " + kCjk),
       0,
       4,
       {"", "STATUS_DND", wide("Не беспокоить"), wide("до 18:00"), 3u, "agent"}},
      {0, 0, "bob@mail.ru", wide("Bob"), 0, 1, {"", "STATUS_ONLINE", "", "", 0u, ""}},
  };
  ASSERT_TRUE(s.feed(concat({
      packetOf(list, 0, kV16),
      packetOf(
          protocol::UserStatus{4, "bob@mail.ru", {"status_chat", wide("Готов поболтать"), wide(kEmoji)}, 0, "agent"}, 0,
          kV16),
      // A 1.14 notice that ends after the address, with no features or user agent.
      Packet(mrim::MRIM_CS_USER_STATUS).version(kV16).ul(2).lps("STATUS_AWAY").lps("").lps("").lps("ann@mail.ru"),
      packetOf(protocol::UserStatus{1, "old@mail.ru", {}, 0, ""}),  // a 1.13 notice as before
  })));
  const std::vector<std::string> expected = {
      "group 0 Друзья " + kEmoji,
      "contact ann@mail.ru Аня " + kCjk + " 1 STATUS_DND|Не беспокоить|до 18:00",
      "contact bob@mail.ru Bob 1 STATUS_ONLINE||",
      "status bob@mail.ru 1 status_chat|Готов поболтать|" + kEmoji,
      "status ann@mail.ru 2 STATUS_AWAY||",
      "status old@mail.ru 1 ||",
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(Revision16, UserInfoNicknameIsUtf16AndOtherValuesStayBytes) {
  logIn();
  std::vector<std::string> pairs;
  s.k.OnKeyRead = [&](TObject*, std::string key, std::string value) { pairs.push_back(key + "=" + value); };
  const protocol::UserInfo info{{{"MRIM.NICKNAME", wide("Алиса " + kEmoji)}, {"MESSAGES.TOTAL", "12"}}};
  ASSERT_TRUE(s.feed(packetOf(info, 0, kV16)));
  EXPECT_EQ(pairs, (std::vector<std::string>{"MRIM.NICKNAME=Алиса " + kEmoji, "MESSAGES.TOTAL=12"}));
}

}  // namespace
