// The console client in this process against a scripted server: commands given before the sign-in
// wait for it, the end of input waits for them (or fails), and the peer's control characters
// reach the output escaped.
#include "tools/cli/console_client.h"

#include <gtest/gtest.h>

#include <optional>

#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "protocol/text_codec.h"
#include "tests/support/loopback_server.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

struct CliUnderTest {
  LoopbackServer server;
  TKestrix k;
  std::vector<std::string> out, err;
  std::optional<int> exitCode;
  cli::ConsoleClient client{k, [this](const std::string& l) { out.push_back(l); },
                            [this](const std::string& l) { err.push_back(l); }, [this](int code) { exitCode = code; }};

  CliUnderTest() {
    k.Host = server.address();
    k.Port = server.port();
  }
  bool has(const std::string& line) const { return std::find(out.begin(), out.end(), line) != out.end(); }
  // Connect, answer the greeting; the client then sends its login.
  void connectToLogin() {
    client.execute("Connect");
    ASSERT_EQ(server.waitForPackets(1).size(), 1u);
    server.send(Packet(mrim::MRIM_CS_HELLO_ACK).ul(30));
    ASSERT_EQ(server.waitForPackets(2).size(), 2u);
  }
};

std::vector<uint32_t> types(const std::vector<ReceivedPacket>& packets) {
  std::vector<uint32_t> types;
  for (const auto& p : packets) types.push_back(p.header.MsgType);
  return types;
}

}  // namespace

TEST(ConsoleClient, SessionCommandsWaitForTheSignInAndRunInOrder) {
  CliUnderTest t;
  t.client.execute("Connect");
  // Given while the connection is still being made.
  t.client.execute("SendMessage\tbob@host.test\tone");
  t.client.execute("SendTyping\tbob@host.test");
  t.client.execute("SendMessage\tbob@host.test\ttwo");
  EXPECT_EQ(t.client.heldCommands(), 3u);
  ASSERT_EQ(t.server.waitForPackets(1).size(), 1u);
  t.server.send(Packet(mrim::MRIM_CS_HELLO_ACK).ul(30));
  ASSERT_EQ(t.server.waitForPackets(2).size(), 2u);
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  std::vector<ReceivedPacket> packets = t.server.waitForPackets(5);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(types(packets), (std::vector<uint32_t>{mrim::MRIM_CS_HELLO, mrim::MRIM_CS_LOGIN2, mrim::MRIM_CS_MESSAGE,
                                                   mrim::MRIM_CS_MESSAGE, mrim::MRIM_CS_MESSAGE}));
  const std::pair<uint32_t, std::string> expected[] = {{0, "one"}, {mrim::MESSAGE_FLAG_NOTIFY, " "}, {0, "two"}};
  for (size_t i = 0; i < 3; ++i) {
    ReceivedPacket& p = packets[2 + i];
    EXPECT_EQ(p.ul(), expected[i].first) << i;
    EXPECT_EQ(p.lps(), "bob@host.test") << i;
    EXPECT_EQ(p.lps(), expected[i].second) << i;
  }
  EXPECT_EQ(t.client.heldCommands(), 0u);

  // Signed in: a command runs at once.
  t.client.execute("SendMessage\tbob@host.test\tthree");
  EXPECT_EQ(t.server.waitForPackets(6).size(), 6u);

  // What the peer sends is shown with its control characters escaped.
  t.server.send(Packet(mrim::MRIM_CS_MESSAGE_ACK)
                    .ul(9)
                    .ul(mrim::MESSAGE_FLAG_NORECV)
                    .lps("bob\x1B[2J@host.test")
                    .lps(std::string("\x1B]0;title\x07 a\0b\x0B\x7F\x98", 17))
                    .lps(""));
  ASSERT_TRUE(pumpUntil([&] {
    return t.has("OnMessage\t9\tbob\\x1B[2J@host.test\t\\x1B]0;title\\x07 a\\x00b\\x0B\\x7F\\x98\tFalse");
  })) << ::testing::PrintToString(t.out);
}

TEST(ConsoleClient, EndOfInputWaitsForHeldCommands) {
  struct Row {
    const char* name;
    testsupport::Bytes answer;  // what the server answers the login with; empty: it closes
    int code;
    size_t packets;  // what the server has received by then
  };
  const Row rows[] = {
      {"signed-in", Packet(mrim::MRIM_CS_LOGIN_ACK), 0, 4},
      {"rejected", Packet(mrim::MRIM_CS_LOGIN_REJ).lps("Invalid login"), 1, 2},
      {"closed", {}, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CliUnderTest t;
    t.connectToLogin();
    t.client.execute("SendMessage\tbob@host.test\tone");
    t.client.execute("Authorize\tbob@host.test");
    t.client.endOfInput();
    EXPECT_FALSE(t.exitCode);  // waits: the login has not been answered yet
    if (row.answer.empty())
      t.server.close();
    else
      t.server.send(row.answer);
    ASSERT_TRUE(pumpUntil([&] { return t.exitCode.has_value(); }));
    EXPECT_EQ(*t.exitCode, row.code);
    EXPECT_EQ(t.server.waitForPackets(row.packets).size(), row.packets);
    if (row.code == 0) {
      EXPECT_TRUE(t.err.empty());
    } else {
      ASSERT_EQ(t.err.size(), 1u);
      EXPECT_EQ(t.err[0].rfind("ERROR\t2 held command(s) not sent: ", 0), 0u) << t.err[0];
    }
  }

  // Nothing held: the end of input ends the program at once, as before.
  CliUnderTest idle;
  idle.client.endOfInput();
  EXPECT_EQ(idle.exitCode, 0);
}

TEST(ConsoleClient, WithReconnectASocketThatCouldNotBeMadeIsTriedAgain) {
  // Mend: with --reconnect, error 1 (no socket) starts a wait and a new attempt, as in the window.
  CliUnderTest t;
  t.client.enableReconnect({std::chrono::milliseconds(1), std::chrono::milliseconds(8), 0});
  t.k.MRIMHost = t.server.address();
  t.k.MRIMPort = t.server.port();
  t.k.FErrorCode = client::kErrorSocketNotCreated;
  t.k.OnError(&t.k);
  EXPECT_EQ(t.out, (std::vector<std::string>{"OnError\t1", "Reconnect\t1"}));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnRequestHost"); }));
}

TEST(ConsoleClient, MessagesThatDidNotGoOutArePrintedAndTheExitCodeSaysSo) {
  // Mend: a message dropped at the session's end is printed as OnSendFailed, and the end of input
  // exits with code 1 instead of 0.
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  t.k.SendGap = 60000;  // what is sent after the login waits its turn
  t.client.execute("SendMessage\tbob@host.test\tone");
  t.client.execute("SendMessage\tbob@host.test\ttwo");
  t.client.execute("SendMessage\tbob@host.test\tthree");
  t.client.execute("Disconnect");
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnDisconnect"); }));
  std::vector<std::string> failed;
  for (const std::string& line : t.out)
    if (line.rfind("OnSendFailed\t", 0) == 0) failed.push_back(line);
  // The first may leave at once after the login; what waited for its turn is reported.
  ASSERT_GE(failed.size(), 1u) << ::testing::PrintToString(t.out);
  for (const std::string& line : failed) {
    EXPECT_NE(line.find("\tbob@host.test\tsession-ended"), std::string::npos) << line;
    EXPECT_EQ(line.size(), line.find("\tsession-ended") + std::string("\tsession-ended").size()) << line;
  }
  t.client.endOfInput();
  EXPECT_EQ(t.exitCode, 1);
}

TEST(ConsoleClient, HeldCommandsBeyondTheQueuesBoundGoOutAsItDrains) {
  // Mend: more held messages than the send queue holds are fed in as it drains, none refused.
  CliUnderTest t;
  t.k.SendGap = 1;
  const size_t count = SendQueue::MaxPackets + 200;
  t.client.execute("Connect");
  for (size_t i = 0; i < count; ++i) t.client.execute("SendMessage\tbob@host.test\tm" + std::to_string(i));
  t.client.endOfInput();
  ASSERT_EQ(t.server.waitForPackets(1).size(), 1u);
  t.server.send(Packet(mrim::MRIM_CS_HELLO_ACK).ul(30));
  ASSERT_EQ(t.server.waitForPackets(2).size(), 2u);
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.exitCode.has_value(); }, 120000));
  EXPECT_EQ(t.exitCode, 0);
  const std::vector<ReceivedPacket> packets = t.server.waitForPackets(2 + count);
  ASSERT_EQ(packets.size(), 2 + count);
  ReceivedPacket last = packets.back();
  last.ul();
  last.lps();
  EXPECT_EQ(last.lps(), "m" + std::to_string(count - 1));
  for (const std::string& line : t.out) EXPECT_NE(line.rfind("OnSendFailed", 0), 0u) << line;
  EXPECT_TRUE(t.err.empty());
}

// With --protocol 16 and --utf8 the console client sends and prints emoji and every script exactly,
// sets typed statuses, and prints a contact's status type, title and description.
TEST(ConsoleClient, At116WithUtf8TextsAndStatusTypesPassExactly) {
  CliUnderTest t;
  t.k.ProtocolVersion = 16;
  t.k.UTF8Text = true;
  const std::string text = "Привет \xF0\x9F\x98\x80 \xE4\xBD\xA0\xE5\xA5\xBD";
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  t.client.execute("SetXStatus\tSTATUS_DND\tНе беспокоить\tдо 18:00");
  t.client.execute("SetXStatus\tnot a type\tx\ty");
  t.client.execute("SendMessage\tbob@host.test\t" + text);
  std::vector<ReceivedPacket> packets = t.server.waitForPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(t.err, (std::vector<std::string>{
                       "ERROR\tSetXStatus: the type is a word of letters, digits and _ (STATUS_DND, status_chat, "
                       "status_N, ...)"}));
  ReceivedPacket& status = packets[2];
  EXPECT_EQ(status.header.MsgType, mrim::MRIM_CS_CHANGE_STATUS);
  EXPECT_EQ(status.ul(), 4u);
  EXPECT_EQ(status.lps(), "STATUS_DND");
  EXPECT_EQ(status.lps(), protocol::utf8ToUtf16le("Не беспокоить"));
  ReceivedPacket& message = packets[3];
  EXPECT_EQ(message.header.Version, mrim::PROTO_VERSION_1_16);
  message.ul();
  message.lps();
  EXPECT_EQ(message.lps(), protocol::utf8ToUtf16le(text));

  t.server.send(concat({Packet(mrim::MRIM_CS_USER_STATUS)
                            .version(mrim::PROTO_VERSION_1_16)
                            .ul(4)
                            .lps("status_chat")
                            .lps(protocol::utf8ToUtf16le("Готов поболтать"))
                            .lps(protocol::utf8ToUtf16le("\xF0\x9F\x98\x80"))
                            .lps("bob@host.test")
                            .ul(0)
                            .lps(""),
                        Packet(mrim::MRIM_CS_MESSAGE_ACK)
                            .version(mrim::PROTO_VERSION_1_16)
                            .ul(5)
                            .ul(mrim::MESSAGE_FLAG_NORECV)
                            .lps("bob@host.test")
                            .lps(protocol::utf8ToUtf16le(text + "\t!"))
                            .lps("")}));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnMessage\t5\tbob@host.test\t" + text + "\\t!\tFalse"); }));
  EXPECT_TRUE(t.has("OnStatusChange\tbob@host.test\tOnLine\tstatus_chat\tГотов поболтать\t\xF0\x9F\x98\x80"));
}

TEST(ConsoleClient, SetStatusOnLineAfterOffLineSignsInAgain) {
  // Mend: SetStatus OnLine after SetStatus OffLine connects and signs in again, without RequestHost.
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  t.client.execute("SetStatus\tOffLine");
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnDisconnect"); }));
  t.client.execute("SetStatus\tAway");
  ASSERT_TRUE(t.server.waitForConnection(1));
  ASSERT_EQ(t.server.waitForPackets(1, 1).size(), 1u);
  t.server.send(Packet(mrim::MRIM_CS_HELLO_ACK).ul(30), 1);
  const std::vector<ReceivedPacket> packets = t.server.waitForPackets(2, 1);
  ASSERT_EQ(packets.size(), 2u);
  ReceivedPacket login = packets[1];
  EXPECT_EQ(login.header.MsgType, mrim::MRIM_CS_LOGIN2);
  login.lps();  // e-mail
  login.lps();  // password
  EXPECT_EQ(login.ul(), mrim::STATUS_AWAY);
}

TEST(ConsoleClient, ContactAndGroupCommandsSendTheirRequests) {
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  for (const char* bad : {"AddContact\ta@b.ru\tA\tx\ttext", "ModifyContact\t-1\ta@b.ru\tA\t0", "RenameGroup\t1",
                          "RemoveGroup\tnine\tname", "AddGroup"})
    t.client.execute(bad);
  EXPECT_EQ(t.err.size(), 5u);
  for (const std::string& e : t.err) EXPECT_EQ(e.rfind("ERROR\t", 0), 0u) << e;

  t.client.execute("AddContact\tcarol@host.test\tКэрол\t1\tДобавь меня");
  t.client.execute("AddGroup\tКоллеги");
  t.client.execute("ModifyContact\t21\tcarol@host.test\tК.\t2");
  t.client.execute("RenameGroup\t2\tДрузья");
  t.client.execute("RemoveGroup\t2\tДрузья");
  std::vector<ReceivedPacket> packets = t.server.waitForPackets(7);
  ASSERT_EQ(packets.size(), 7u);
  const std::string cp = protocol::toWire(QStringLiteral("Кэрол"));
  ReceivedPacket& add = packets[2];
  EXPECT_EQ(add.header.MsgType, mrim::MRIM_CS_ADD_CONTACT);
  EXPECT_EQ(add.ul(), 0u);
  EXPECT_EQ(add.ul(), 1u);
  EXPECT_EQ(add.lps(), "carol@host.test");
  EXPECT_EQ(add.lps(), cp);
  EXPECT_EQ(add.ul(), 0u);
  EXPECT_EQ(add.lps(), protocol::toWire(QStringLiteral("Добавь меня")));
  ReceivedPacket& group = packets[3];
  EXPECT_EQ(group.header.MsgType, mrim::MRIM_CS_ADD_CONTACT);
  EXPECT_EQ(group.ul(), mrim::CONTACT_FLAG_GROUP);
  EXPECT_EQ(group.ul(), 0u);
  EXPECT_EQ(group.lps(), protocol::toWire(QStringLiteral("Коллеги")));
  ReceivedPacket& modify = packets[4];
  EXPECT_EQ(modify.header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  EXPECT_EQ(modify.ul(), 21u);
  EXPECT_EQ(modify.ul(), 0u);
  EXPECT_EQ(modify.ul(), 2u);
  EXPECT_EQ(modify.lps(), "carol@host.test");
  const uint32_t groupFlags[] = {mrim::CONTACT_FLAG_GROUP, mrim::CONTACT_FLAG_GROUP | mrim::CONTACT_FLAG_REMOVED};
  for (size_t i = 0; i < 2; ++i) {
    ReceivedPacket& p = packets[5 + i];
    EXPECT_EQ(p.header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT) << i;
    EXPECT_EQ(p.ul(), 2u) << i;
    EXPECT_EQ(p.ul(), groupFlags[i]) << i;
  }

  t.server.send(Packet(mrim::MRIM_CS_ADD_CONTACT_ACK).seq(packets[2].header.Seq).ul(5).ul(0xFFFFFFFF));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnAddContactError\t1\t4294967295\tcarol@host.test\tКэрол\t5"); }))
      << ::testing::PrintToString(t.out);
}

TEST(ConsoleClient, AStoredMessageLineEndsWithItsDate) {
  // Mend: an OnOfflineMessage line carries when the message was sent as its last field (UTC).
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  const std::pair<std::string, std::string> rows[] = {
      {"From: bob@host.test\r\nDate: Tue, 22 Dec 2026 10:37:24 +0300\r\n\r\nhello", "2026-12-22T07:37:24Z"},
      {"From: bob@host.test\r\n\r\nundated", ""},
  };
  for (const auto& [mail, date] : rows) {
    Bytes uidl{5, 0, 0, 0, 0, 0, 0, 0};
    t.server.send(Packet(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK).raw(uidl).lps(mail));
  }
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnOfflineMessage\t5\tbob@host.test\tundated\t"); }))
      << ::testing::PrintToString(t.out);
  EXPECT_TRUE(t.has("OnOfflineMessage\t5\tbob@host.test\thello\t2026-12-22T07:37:24Z"))
      << ::testing::PrintToString(t.out);
}
