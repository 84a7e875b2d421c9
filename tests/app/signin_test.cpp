// One whole sign-in: the probe reads the redirector's line, the session goes to that server, the
// greeting is answered with the login, and the own avatar comes from a loopback web server and is
// shown; then a contact is chosen and its avatar fails, reported in the status bar only.
#include <gtest/gtest.h>

#include <QFile>

#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/http_server.h"
#include "tests/app/line_server.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

std::string readAsset(const char* name) {
  QFile f(QStringLiteral(KESTRIX_ASSETS_DIR "/") + QString::fromLatin1(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll().toStdString();
}

}  // namespace

TEST_F(AppTest, SignInShowsTheOwnAvatarFromTheWebServer) {
  LoopbackServer session;
  LineServer redirector("127.0.0.1:" + std::to_string(session.port()) + "\n");
  HttpServer avatars("200 OK", readAsset("about.jpg"));
  makeForm({"--redirector", QStringLiteral("127.0.0.1:%1").arg(redirector.port()), "--avatar-host",
            QStringLiteral("127.0.0.1:%1").arg(avatars.port()), "--mail", "user@example.com", "--nick", "Nick"});
  m_form->sessionView().startUp();
  EXPECT_EQ(m_form->mainStatusBar()->panelText(0), QStringLiteral("Host 127.0.0.1  Port %1").arg(session.port()));

  auto packets = session.waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  m_form->windowShown();
  EXPECT_EQ(m_form->windowTitle(), QStringLiteral("user@example.com"));

  const auto login = loginAfterGreeting(session);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->login, "user@example.com");
  EXPECT_EQ(login->password, "pw");
  EXPECT_EQ(login->status, mrim::STATUS_ONLINE);
  EXPECT_EQ(login->userAgent, "onLine");
  EXPECT_EQ(login->caption, "Nick");
  EXPECT_EQ(m_form->mainStatusBar()->panelText(1), QStringLiteral("В сети"));

  ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().ownAvatar()->pixmap().isNull(); }));
  EXPECT_EQ(m_form->contacts().ownAvatar()->pixmap().size(), QSize(89, 89));
  ASSERT_EQ(avatars.requests().size(), 1u);
  EXPECT_EQ(avatars.requests()[0].rfind("GET /example./user/_mrimavatar HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(QFile::exists(m_form->avatars().folder() + QStringLiteral("/image1.jpg")));

  // The session goes on: contacts, a message and the mailbox arrive while the avatar is shown.
  session.send(concat(
      {Packet(mrim::MRIM_CS_LOGIN_ACK), packetOf(protocol::UserStatus{1, "friend@host.test", {}, 0, {}}),
       packetOf(protocol::MessageAck{9, 0, "friend@host.test", "hi", " ", {}}), packetOf(protocol::MailboxStatus{2})}));
  ASSERT_TRUE(
      pumpUntil([&] { return m_form->mainStatusBar()->panelText(1) == QStringLiteral("Непрочитанных писем: 2"); }));
  ASSERT_EQ(m_form->contacts().model().contactCount(), 1);
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->toPlainText().contains(
      QStringLiteral("14:05:09 от friend@host.test")));

  // The contact's avatar: the web server now refuses; the failure goes to the status bar.
  avatars.setResponse("503 Service Unavailable", "");
  selectShown(*m_form, 0);
  m_form->contactsController().chooseContact();
  ASSERT_TRUE(pumpUntil([&] { return m_form->mainStatusBar()->panelText(0).startsWith(QStringLiteral("Аватар: ")); }));
  EXPECT_TRUE(m_dialogs.messages.isEmpty());
  EXPECT_TRUE(m_form->kestrix().Connected());
  // The component's own redirector answer came while the session was opening: still one connection.
  EXPECT_EQ(session.connectionCount(), 1);
}
