// The own session as the window shows it: the status indicator and the checked status item through
// connecting, signed in, a lost connection with its countdown and the sign-in again with the
// chosen status; and the ends after which the window does not connect again.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"
#include "tests/support/stored_message.h"

using namespace apptest;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Drives the main window against a loopback server and reads the outcome from the status button,
// the checked menu action, the status bar and the transcript. A test builds the window with
// makeConnectedForm, lets signIn answer the greeting, and pumps the event loop until the session
// phase it needs is reached. signIn returns the status carried by the login packet, so that a test
// can compare it with the one chosen in the menu. checkedStatus reduces the three status actions
// to one name, the first one checked or "none". The first connection is number 0 and the one made
// after a loss is number 1.
QString checkedStatus(MainWindow& form) {
  for (QAction* action :
       {apptest::menuAction(form, "N5"), apptest::menuAction(form, "N6"), apptest::menuAction(form, "N7")})
    if (action->isChecked()) return action->objectName();
  return QStringLiteral("none");
}

// Answers the greeting on a connection and returns the status the login asked for.
uint32_t signIn(LoopbackServer& server, int connection) {
  const auto login = loginAfterGreeting(server, connection);
  EXPECT_TRUE(login);
  // EXPECT_TRUE records the failure and carries on, and ASSERT_TRUE cannot be used in a function
  // that returns a value, so the empty result has to be caught here. ~0u makes the caller's
  // comparison with a status fail as well.
  if (!login) return ~0u;
  server.send(Packet(mrim::MRIM_CS_LOGIN_ACK), connection);
  return login->status;
}

}  // namespace

TEST_F(AppTest, OwnStatusIsShownAndALostSessionSignsInAgainWithTheChosenStatus) {
  LoopbackServer server;
  makeConnectedForm(server);
  m_form->session().enableReconnect({200ms, 400ms, 0});
  EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), QStringLiteral("Подключение…"));
  // The input field carries its hint text while the session is not signed in; the same check after
  // sign-in expects it to be empty.
  EXPECT_FALSE(m_form->conversationPane()->inputEdit()->placeholderText().isEmpty());
  EXPECT_EQ(signIn(server, 0), mrim::STATUS_ONLINE);
  ASSERT_TRUE(pumpUntil([&] { return m_form->session().phase() == SessionPhase::SignedIn; }));
  EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), QStringLiteral("В сети"));
  EXPECT_EQ(checkedStatus(*m_form), QStringLiteral("N5"));
  EXPECT_TRUE(m_form->conversationPane()->inputEdit()->placeholderText().isEmpty());

  apptest::menuAction(*m_form, "N6")->trigger();
  // No pumping between the trigger and these checks: the button and the check mark follow the
  // choice itself, not an answer from the server.
  EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), QStringLiteral("Отошёл"));
  EXPECT_EQ(checkedStatus(*m_form), QStringLiteral("N6"));

  // The server goes away: the window counts down, then signs in again as away.
  server.close(0);
  ASSERT_TRUE(pumpUntil([&] { return m_form->session().reconnect().waiting(); }));
  // Both delays given to enableReconnect are below one second, yet the text says 1 s: a started
  // second counts as a whole one. Read the text before anything else pumps the loop, or the wait
  // may already be over.
  EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), QStringLiteral("Переподключение через 1 с"));
  EXPECT_EQ(checkedStatus(*m_form), QStringLiteral("N6"));
  ASSERT_TRUE(server.waitForConnection(1));
  ASSERT_EQ(server.waitForPackets(1, 1).size(), 1u);
  // Away, not online, shows that the choice made before the loss went into the new login.
  EXPECT_EQ(signIn(server, 1), mrim::STATUS_AWAY);
  ASSERT_TRUE(pumpUntil([&] { return m_form->session().phase() == SessionPhase::SignedIn; }));
  EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), QStringLiteral("Отошёл"));
}

TEST_F(AppTest, NoReconnectAfterOfflineLogoutOrRejection) {
  enum class End { UserOffline, LoggedOutElsewhere, LoginRejected };
  for (End end : {End::UserOffline, End::LoggedOutElsewhere, End::LoginRejected}) {
    SCOPED_TRACE(static_cast<int>(end));
    m_dialogs.messages.clear();
    LoopbackServer server;
    makeConnectedForm(server);
    // Reconnecting is switched on in all three cases, so staying offline is due to how the session
    // ended and not to a disabled feature.
    m_form->session().enableReconnect({1ms, 1ms, 0});
    if (end == End::LoginRejected) {
      // signIn would acknowledge the login, so the greeting is answered by hand here. The two
      // packets awaited next are the greeting and the login.
      server.send(packetOf(protocol::HelloAck{30}));
      ASSERT_EQ(server.waitForPackets(2).size(), 2u);
      server.send(packetOf(protocol::LoginRej{"Invalid login"}));  // the window ends the session
    } else {
      signIn(server, 0);
      ASSERT_TRUE(pumpUntil([&] { return m_form->session().phase() == SessionPhase::SignedIn; }));
      if (end == End::UserOffline) {
        apptest::menuAction(*m_form, "N7")->trigger();
      } else {
        server.send(packetOf(protocol::Logout{0x10}));
      }
    }
    ASSERT_TRUE(pumpUntil([&] { return m_form->session().phase() == SessionPhase::Offline; }));
    EXPECT_FALSE(m_form->session().reconnect().waiting());
    EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), QStringLiteral("Не в сети"));
    EXPECT_EQ(checkedStatus(*m_form), QStringLiteral("N7"));
    if (end == End::LoggedOutElsewhere) {
      EXPECT_TRUE(
          m_form->conversationPane()->transcriptView()->toPlainText().contains(QStringLiteral("вошли в другом месте")));
      EXPECT_EQ(m_form->mainStatusBar()->panelText(0), QStringLiteral("Вход выполнен в другом месте"));
    }
    EXPECT_EQ(server.connectionCount(), 1);
  }
}

// Stored messages, in the server's own form and in the older one, go into the conversation like
// received messages, with the time they were sent; no box per message.
TEST_F(AppTest, StoredMessagesAreShownInTheConversationWithTheirDate) {
  LoopbackServer server;
  makeConnectedForm(server);
  signIn(server, 0);
  const protocol::Uidl uidl{5, 0, 0, 0, 0, 0, 0, 0};
  server.send(packetOf(protocol::OfflineMessageAck{uidl, kStoredMessageExample}));
  server.send(packetOf(
      protocol::MessageAck{9, mrim::MESSAGE_FLAG_OFFLINE | mrim::MESSAGE_FLAG_NORECV, "carol@mail.ru", "hi", " ", {}}));
  // Two messages make four blocks, a header and a text line for each.
  ASSERT_TRUE(pumpUntil([&] { return m_form->conversationPane()->transcriptView()->document()->blockCount() >= 4; }));
  // The expected time goes through the same UTC to local conversion, so the test holds in any time
  // zone: 07:37:24 UTC reads 10:37:24 at UTC+3. The second message has no date, so its header
  // starts with the sender.
  const QString sent = QDateTime(QDate(2026, 12, 22), QTime(7, 37, 24), Qt::UTC)
                           .toLocalTime()
                           .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
  EXPECT_EQ(m_form->conversationPane()->transcriptView()->toPlainText(),
            sent + QStringLiteral(" от bob@mail.ru (пока вас не было)\n"
                                  "        Пока тебя не было\n"
                                  "от carol@mail.ru (пока вас не было)\n"
                                  "        hi"));
  const QTextBlock header = m_form->conversationPane()->transcriptView()->document()->firstBlock();
  EXPECT_EQ(header.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(header.begin().fragment().charFormat().foreground().color(), QColor(Qt::blue));
  EXPECT_TRUE(m_dialogs.messages.isEmpty());
  EXPECT_EQ(m_form->contacts().model().unread(QStringLiteral("bob@mail.ru")), 1);

  bool deleted = false;
  ASSERT_TRUE(pumpUntil([&] {
    // Looks through the packets received so far; other kinds are passed over, and a deletion
    // counts when it names the uidl sent above.
    for (const ReceivedPacket& p : server.waitForPackets(1, 0, 0))
      if (const auto deletion = p.as<protocol::DeleteOfflineMessage>()) deleted = deletion->uidl == uidl;
    return deleted;
  }));
}
