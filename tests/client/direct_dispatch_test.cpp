// Packets as servers of today send them, handed straight to the dispatch: each raises the events of
// its fields, and what the component answers is read back as its packet type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/messages.h"
#include "tests/support/direct_session.h"

using namespace testsupport;

namespace {

// Injects built packets into a DirectSession and checks both directions: the events the client
// raises, collected as strings, and the packets it sends back, read with expect(). The message
// test goes on to send a message of its own, to show that receipts and outgoing messages take
// their sequence numbers from different places. The list test puts two packets in one buffer and
// records all events in one vector, so order across packets is checked too.
TEST(DirectDispatch, TodaysMessageWithTrailingBytesIsShownAndAcknowledged) {
  DirectSession s;
  s.kestrix().SendMessageRecvOk = true;
  std::vector<std::string> shown;
  s.kestrix().OnMessage = [&](TObject*, Cardinal id, std::string from, std::string text, bool) {
    shown.push_back(std::to_string(id) + " " + from + " " + text);
  };
  // The last field puts 12 zero bytes after the rich-text part; they must not disturb the fields
  // before them. Flags 0 make this an ordinary message that wants a receipt.
  protocol::MessageAck ack{0xa8bc89dc, 0, "alice@mail.ru", "Hello Bob", " ", std::vector<uint8_t>(12, 0)};
  ASSERT_TRUE(s.inject(protocol::Build(ack).Bytes()));
  EXPECT_EQ(shown, std::vector<std::string>{std::to_string(ack.msgId) + " alice@mail.ru Hello Bob"});
  const auto receipt = s.expect<protocol::MessageRecv>();
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->from, "alice@mail.ru");
  EXPECT_EQ(receipt->msgId, ack.msgId);
  EXPECT_EQ(s.lastSeq(), ack.msgId);

  // Read before sending, because SendMessage uses the current value and moves the counter on.
  const uint32_t seq = s.kestrix().Seq();
  s.kestrix().SendMessage("alice@mail.ru", "hi");
  const auto message = s.expect<protocol::Message>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->to, "alice@mail.ru");
  EXPECT_EQ(message->text, "hi");
  EXPECT_EQ(message->rtf, " ");
  EXPECT_EQ(s.lastSeq(), seq);
  EXPECT_TRUE(s.take().empty());
}

TEST(DirectDispatch, TodaysContactListAndUserInfoRaiseAnEventPerEntry) {
  DirectSession s;
  std::vector<std::string> events;
  TKestrix& k = s.kestrix();
  k.OnStartRequestContactList = [&](TObject*) { events.push_back("start"); };
  k.OnEndRequestContactList = [&](TObject*) { events.push_back("end"); };
  k.OnContactGroup = [&](TObject*, Cardinal index, std::string name) {
    events.push_back("group " + std::to_string(index) + " " + name);
  };
  k.OnContact = [&](TObject*, Cardinal group, std::string email, std::string nick, TStatusClient status,
                    TInvisStateClient) {
    events.push_back("contact " + std::to_string(group) + " " + email + " " + nick + " " + std::to_string(status));
  };
  k.OnKeyRead = [&](TObject*, std::string key, std::string value) { events.push_back(key + "=" + value); };

  protocol::ContactList2 list;
  // The first number of each group is not what the event reports: the handler gets the position in
  // the list, 0 and 1.
  list.groups = {{0x2, "Friends", {}}, {0x01000002, "Colleagues", {}}};
  list.contacts = {{0, 0, "bob@mail.ru", "Bob", 0, 0, {std::string()}},
                   {0, 1, "carol@mail.ru", "Carol", 0, 1, {std::string()}}};
  protocol::UserInfo info;
  // An absent value reaches the handler as an empty string, so the last pair yields just "=".
  info.pairs = {{"MRIM.NICKNAME", "Bob"}, {"MESSAGES.UNREAD", "0"}, {"", std::nullopt}};
  ASSERT_TRUE(s.inject(concat({protocol::Build(list).Bytes(), protocol::Build(info).Bytes()})));
  EXPECT_EQ(events, (std::vector<std::string>{"start", "group 0 Friends", "group 1 Colleagues",
                                              "contact 0 bob@mail.ru Bob 0", "contact 1 carol@mail.ru Carol 1", "end",
                                              "MRIM.NICKNAME=Bob", "MESSAGES.UNREAD=0", "="}));
}

}  // namespace
