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

// Ties a client to a loopback server and records what it prints and its exit code. The client is
// declared last, so it is built after the vectors and exit code its callbacks write to, and
// destroyed before them. Keep that order when adding members.
struct CliUnderTest {
  LoopbackServer server;
  TKestrix k;
  std::vector<std::string> out, err;
  // Stays empty until the client asks to exit, which lets a test tell "still running" from exit
  // code 0.
  std::optional<int> exitCode;
  cli::ConsoleClient client{k, [this](const std::string& l) { out.push_back(l); },
                            [this](const std::string& l) { err.push_back(l); }, [this](int code) { exitCode = code; }};

  CliUnderTest() {
    k.Host = server.address();
    k.Port = server.port();
  }
  // Compares the whole line, so a missing or extra field, even an empty one at the end, makes it
  // false.
  bool has(const std::string& line) const { return std::find(out.begin(), out.end(), line) != out.end(); }
  // Connect, answer the greeting; the client then sends its login.
  void connectToLogin() {
    // Packet counts are totals for the connection: the wait for 2 covers the greeting already seen
    // plus the login. A failed ASSERT returns from this helper only, and the calling test carries
    // on.
    client.execute("Connect");
    ASSERT_EQ(server.waitForPackets(1).size(), 1u);
    server.send(packetOf(protocol::HelloAck{30}));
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
  // Connect itself runs at once and is not counted; the message, the typing notice and the second
  // message are the three held.
  EXPECT_EQ(t.client.heldCommands(), 3u);
  ASSERT_EQ(t.server.waitForPackets(1).size(), 1u);
  t.server.send(packetOf(protocol::HelloAck{30}));
  ASSERT_EQ(t.server.waitForPackets(2).size(), 2u);
  // The login's acceptance is what releases the held commands; the greeting's answer alone only
  // brought the login.
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  // Five in total: greeting, login and the three released commands.
  std::vector<ReceivedPacket> packets = t.server.waitForPackets(5);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(types(packets), (std::vector<uint32_t>{mrim::MRIM_CS_HELLO, mrim::MRIM_CS_LOGIN2, mrim::MRIM_CS_MESSAGE,
                                                   mrim::MRIM_CS_MESSAGE, mrim::MRIM_CS_MESSAGE}));
  // A typing notice travels as an ordinary message packet, told apart by the NOTIFY flag and a
  // text of one space. Its place between "one" and "two" shows that the order of the commands was
  // kept.
  const std::pair<uint32_t, std::string> expected[] = {{0, "one"}, {mrim::MESSAGE_FLAG_NOTIFY, " "}, {0, "two"}};
  for (size_t i = 0; i < 3; ++i) {
    // The first two packets are the greeting and the login, so the released commands start at
    // index 2.
    const auto message = packets[2 + i].as<protocol::Message>();
    ASSERT_TRUE(message) << i;
    EXPECT_EQ(message->flags, expected[i].first) << i;
    EXPECT_EQ(message->to, "bob@host.test") << i;
    EXPECT_EQ(message->text, expected[i].second) << i;
  }
  EXPECT_EQ(t.client.heldCommands(), 0u);

  // Signed in: a command runs at once.
  t.client.execute("SendMessage\tbob@host.test\tthree");
  EXPECT_EQ(t.server.waitForPackets(6).size(), 6u);

  // What the peer sends is shown with its control characters escaped.
  t.server.send(packetOf(protocol::MessageAck{9,
                                              mrim::MESSAGE_FLAG_NORECV,
                                              "bob\x1B[2J@host.test",
                                              std::string("\x1B]0;title\x07 a\0b\x0B\x7F\x98", 17),
                                              "",
                                              {}}));
  // The text is sent with an explicit length of 17 because it contains a NUL. The space after \x07
  // ends that hex escape, as the following "a" would otherwise be read as another digit. The wire
  // byte 0x98 is printed as \x98, like the other control characters.
  ASSERT_TRUE(pumpUntil([&] {
    return t.has("OnMessage\t9\tbob\\x1B[2J@host.test\t\\x1B]0;title\\x07 a\\x00b\\x0B\\x7F\\x98\tFalse");
  })) << ::testing::PrintToString(t.out);
}

TEST(ConsoleClient, EndOfInputWaitsForHeldCommands) {
  struct Row {
    const char* name;
    testsupport::Bytes answer;  // what the server answers the login with; empty: it closes
    int code;
    // A total for the connection: 4 is greeting, login and both held commands, while 2 means that
    // neither held command left.
    size_t packets;  // what the server has received by then
  };
  const Row rows[] = {
      {"signed-in", Packet(mrim::MRIM_CS_LOGIN_ACK), 0, 4},
      {"rejected", packetOf(protocol::LoginRej{"Invalid login"}), 1, 2},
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
    // An empty answer stands for a server that hangs up, so the login ends without a reply.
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
      // rfind with position 0 tests for a prefix; the reason after the colon differs between a
      // rejection and a closed connection and is left open.
      EXPECT_EQ(t.err[0].rfind("ERROR\t2 held command(s) not sent: ", 0), 0u) << t.err[0];
    }
  }

  // Nothing held: the end of input ends the program at once, as before.
  CliUnderTest idle;
  idle.client.endOfInput();
  // An unset optional is unequal to 0, so this checks both that the exit was asked for and its
  // code, with no event loop run in between.
  EXPECT_EQ(idle.exitCode, 0);
}

TEST(ConsoleClient, WithReconnectASocketThatCouldNotBeMadeIsTriedAgain) {
  // Mend: with --reconnect, error 1 (no socket) starts a wait and a new attempt, as in the window.
  CliUnderTest t;
  // Waits of a few milliseconds keep the test quick while still going through the timer.
  t.client.enableReconnect({std::chrono::milliseconds(1), std::chrono::milliseconds(8), 0});
  t.k.MRIMHost = t.server.address();
  t.k.MRIMPort = t.server.port();
  // No socket really fails here: the error code is set by hand and the event handler called
  // directly, as if the attempt had failed.
  t.k.FErrorCode = client::kErrorSocketNotCreated;
  t.k.OnError(&t.k);
  // Both lines are there before events are pumped; the new attempt below needs the event loop,
  // because it comes after a wait.
  EXPECT_EQ(t.out, (std::vector<std::string>{"OnError\t1", "Reconnect\t1"}));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnRequestHost"); }));
}

TEST(ConsoleClient, MessagesThatDidNotGoOutArePrintedAndTheExitCodeSaysSo) {
  // Mend: a message dropped at the session's end is printed as OnSendFailed, and the end of input
  // exits with code 1 instead of 0.
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  // Waiting for the sign-in matters: commands given earlier would be held by the client and not
  // reach the send queue this test is about.
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  // Set only after the login, so that the greeting and login are not slowed; from here the
  // messages are still queued when Disconnect runs.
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
    // The reason must be the last field: its position plus its length has to equal the length of
    // the line.
    EXPECT_EQ(line.size(), line.find("\tsession-ended") + std::string("\tsession-ended").size()) << line;
  }
  t.client.endOfInput();
  // No command is held at this point, so the code 1 comes from the failed messages; an idle client
  // exits with 0.
  EXPECT_EQ(t.exitCode, 1);
}

TEST(ConsoleClient, HeldCommandsBeyondTheQueuesBoundGoOutAsItDrains) {
  // Mend: more held messages than the send queue holds are fed in as it drains, none refused.
  CliUnderTest t;
  // The smallest gap above zero, since well over the queue's limit of messages has to go out one
  // after another.
  t.k.SendGap = 1;
  const size_t count = SendQueue::MaxPackets + 200;
  t.client.execute("Connect");
  for (size_t i = 0; i < count; ++i) t.client.execute("SendMessage\tbob@host.test\tm" + std::to_string(i));
  // Given before the sign-in, so the exit has to wait for the login and then for the whole backlog
  // to drain.
  t.client.endOfInput();
  ASSERT_EQ(t.server.waitForPackets(1).size(), 1u);
  t.server.send(packetOf(protocol::HelloAck{30}));
  ASSERT_EQ(t.server.waitForPackets(2).size(), 2u);
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  // The larger limit leaves time for the backlog; the exit code may appear only once the messages
  // are out, which the count below confirms.
  ASSERT_TRUE(pumpUntil([&] { return t.exitCode.has_value(); }, 120000));
  EXPECT_EQ(t.exitCode, 0);
  const std::vector<ReceivedPacket> packets = t.server.waitForPackets(2 + count);
  ASSERT_EQ(packets.size(), 2 + count);
  const auto last = packets.back().as<protocol::Message>();
  ASSERT_TRUE(last);
  // Texts are numbered from m0, so the final one is count - 1; finding it last shows that the end
  // of the backlog was neither lost nor overtaken.
  EXPECT_EQ(last->text, "m" + std::to_string(count - 1));
  for (const std::string& line : t.out) EXPECT_NE(line.rfind("OnSendFailed", 0), 0u) << line;
  EXPECT_TRUE(t.err.empty());
}

// With --protocol 16 and --utf8 the console client sends and prints emoji and every script exactly,
// sets typed statuses, and prints a contact's status type, title and description.
TEST(ConsoleClient, At116WithUtf8TextsAndStatusTypesPassExactly) {
  CliUnderTest t;
  // Both settings are made before connecting, so they are in force for the login and what follows
  // it.
  t.k.ProtocolVersion = 16;
  t.k.UTF8Text = true;
  const std::string text = "Привет \xF0\x9F\x98\x80 \xE4\xBD\xA0\xE5\xA5\xBD";
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  t.client.execute("SetXStatus\tSTATUS_DND\tНе беспокоить\tдо 18:00");
  // Refused by the client because of the spaces in the type. It sends nothing, so the fourth
  // packet is the message and not a second status.
  t.client.execute("SetXStatus\tnot a type\tx\ty");
  t.client.execute("SendMessage\tbob@host.test\t" + text);
  std::vector<ReceivedPacket> packets = t.server.waitForPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(t.err, (std::vector<std::string>{
                       "ERROR\tSetXStatus: the type is a word of letters, digits and _ (STATUS_DND, status_chat, "
                       "status_N, ...)"}));
  EXPECT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_CHANGE_STATUS);
  const auto status = packets[2].as<protocol::ChangeStatus>();
  ASSERT_TRUE(status);
  // The number is only part of the status: the word goes beside it in statusText. The presence
  // sent below uses the same 4 and is printed as OnLine followed by its own type.
  EXPECT_EQ(status->status, 4u);
  EXPECT_EQ(status->statusText.type, "STATUS_DND");
  EXPECT_EQ(status->statusText.title, protocol::utf8ToUtf16le("Не беспокоить"));
  EXPECT_EQ(packets[3].header.Version, mrim::PROTO_VERSION_1_16);
  const auto message = packets[3].as<protocol::Message>();
  ASSERT_TRUE(message);
  // The command line is UTF-8 but the packet holds UTF-16LE. The emoji U+1F600 becomes the
  // surrogate pair D83D DE00, which cp1251 could not carry.
  EXPECT_EQ(message->text, protocol::utf8ToUtf16le(text));

  protocol::UserStatus presence{4, "bob@host.test", {}, 0, {}};
  presence.statusText = {"status_chat", protocol::utf8ToUtf16le("Готов поболтать"),
                         protocol::utf8ToUtf16le("\xF0\x9F\x98\x80")};
  // The two packets are joined into one send, so the client has to separate them by itself.
  t.server.send(
      concat({packetOf(presence, 0, mrim::PROTO_VERSION_1_16),
              packetOf(
                  protocol::MessageAck{
                      5, mrim::MESSAGE_FLAG_NORECV, "bob@host.test", protocol::utf8ToUtf16le(text + "\t!"), "", {}},
                  0, mrim::PROTO_VERSION_1_16)}));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnMessage\t5\tbob@host.test\t" + text + "\\t!\tFalse"); }));
  // Needs no wait of its own: the presence went ahead of the message, whose line has already been
  // seen. The tab in the message was escaped while the emoji passed unchanged.
  EXPECT_TRUE(t.has("OnStatusChange\tbob@host.test\tOnLine\tstatus_chat\tГотов поболтать\t\xF0\x9F\x98\x80"));
}

TEST(ConsoleClient, SetStatusOnLineAfterOffLineSignsInAgain) {
  // Mend: SetStatus OnLine after SetStatus OffLine connects and signs in again, without RequestHost.
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  // Going offline closes the connection; waiting for OnDisconnect makes sure the next status finds
  // no session.
  t.client.execute("SetStatus\tOffLine");
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnDisconnect"); }));
  t.client.execute("SetStatus\tAway");
  // Connections are counted from 0, so 1 is the second. The same index is passed to the calls
  // below, and packet counts start afresh for it.
  ASSERT_TRUE(t.server.waitForConnection(1));
  ASSERT_EQ(t.server.waitForPackets(1, 1).size(), 1u);
  t.server.send(packetOf(protocol::HelloAck{30}), 1);
  const std::vector<ReceivedPacket> packets = t.server.waitForPackets(2, 1);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  const auto login = packets[1].as<protocol::Login2>();
  ASSERT_TRUE(login);
  // The status that caused the reconnect is carried by the login itself, so Away is in effect from
  // the sign-in.
  EXPECT_EQ(login->status, mrim::STATUS_AWAY);
}

TEST(ConsoleClient, ContactAndGroupCommandsSendTheirRequests) {
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  // In order: a group that is not a number, a negative id, a missing new name, an id spelled as a
  // word, and a missing group name.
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
  // Greeting, login and the five valid commands. As packets[2] is the first valid one, the refused
  // commands above sent nothing.
  std::vector<ReceivedPacket> packets = t.server.waitForPackets(7);
  ASSERT_EQ(packets.size(), 7u);
  const std::string cp = protocol::toWire(QStringLiteral("Кэрол"));
  EXPECT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_ADD_CONTACT);
  const auto add = packets[2].as<protocol::AddContact>();
  ASSERT_TRUE(add);
  EXPECT_EQ(add->flags, 0u);
  EXPECT_EQ(add->group, 1u);
  EXPECT_EQ(add->email, "carol@host.test");
  EXPECT_EQ(add->nick, cp);
  EXPECT_EQ(add->reserved, 0u);
  EXPECT_EQ(add->authText, protocol::toWire(QStringLiteral("Добавь меня")));
  EXPECT_EQ(packets[3].header.MsgType, mrim::MRIM_CS_ADD_CONTACT);
  const auto group = packets[3].as<protocol::AddContact>();
  ASSERT_TRUE(group);
  // A group is added with the same request as a contact: the flag marks it as a group and its name
  // takes the place of the address.
  EXPECT_EQ(group->flags, mrim::CONTACT_FLAG_GROUP);
  EXPECT_EQ(group->group, 0u);
  EXPECT_EQ(group->email, protocol::toWire(QStringLiteral("Коллеги")));
  EXPECT_EQ(packets[4].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  const auto modify = packets[4].as<protocol::ModifyContact>();
  ASSERT_TRUE(modify);
  EXPECT_EQ(modify->id, 21u);
  EXPECT_EQ(modify->flags, 0u);
  EXPECT_EQ(modify->group, 2u);
  EXPECT_EQ(modify->email, "carol@host.test");
  // Renaming and removing a group both go out as a contact change; removal differs by the
  // additional REMOVED flag.
  const uint32_t groupFlags[] = {mrim::CONTACT_FLAG_GROUP, mrim::CONTACT_FLAG_GROUP | mrim::CONTACT_FLAG_REMOVED};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(packets[5 + i].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT) << i;
    const auto groupChange = packets[5 + i].as<protocol::ModifyContact>();
    ASSERT_TRUE(groupChange) << i;
    EXPECT_EQ(groupChange->id, 2u) << i;
    EXPECT_EQ(groupChange->flags, groupFlags[i]) << i;
  }

  // The answer repeats the request's sequence number. It holds no address or nick, so the client
  // must find the request by that number to print them. 0xFFFFFFFF appears as 4294967295.
  t.server.send(packetOf(protocol::AddContactAck{5, 0xFFFFFFFF}, packets[2].header.Seq));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnAddContactError\t1\t4294967295\tcarol@host.test\tКэрол\t5"); }))
      << ::testing::PrintToString(t.out);
}

TEST(ConsoleClient, AStoredMessageLineEndsWithItsDate) {
  // Mend: an OnOfflineMessage line carries when the message was sent as its last field (UTC).
  CliUnderTest t;
  t.connectToLogin();
  t.server.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnSuccesAuthorize"); }));
  // The first date is three hours ahead of UTC, so 10:37:24 +0300 is printed as 07:37:24Z; the
  // second mail has no Date header and gives an empty field.
  const std::pair<std::string, std::string> rows[] = {
      {"From: bob@host.test\r\nDate: Tue, 22 Dec 2026 10:37:24 +0300\r\n\r\nhello", "2026-12-22T07:37:24Z"},
      {"From: bob@host.test\r\n\r\nundated", ""},
  };
  for (const auto& [mail, date] : rows) {
    t.server.send(packetOf(protocol::OfflineMessageAck{{5, 0, 0, 0, 0, 0, 0, 0}, mail}));
  }
  // This is the line of the mail sent last, so the dated one has been printed by then. The closing
  // tab shows that the empty date keeps its field.
  ASSERT_TRUE(pumpUntil([&] { return t.has("OnOfflineMessage\t5\tbob@host.test\tundated\t"); }))
      << ::testing::PrintToString(t.out);
  EXPECT_TRUE(t.has("OnOfflineMessage\t5\tbob@host.test\thello\t2026-12-22T07:37:24Z"))
      << ::testing::PrintToString(t.out);
}
