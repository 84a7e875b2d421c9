// One whole sign-in: the probe reads the redirector's line, the session goes to that server, the
// greeting is answered with the login, and the own avatar comes from a loopback web server and is
// shown; then a contact is chosen and its avatar fails, reported in the status bar only.
#include <gtest/gtest.h>

#include <QFile>

#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/http_server.h"
#include "tests/app/line_server.h"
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
  LineServer redirector("127.0.0.1:" + std::to_string(session.Port()) + "\n");
  HttpServer avatars("200 OK", readAsset("about.jpg"));
  makeForm({"--redirector", QStringLiteral("127.0.0.1:%1").arg(redirector.port()), "--avatar-host",
            QStringLiteral("127.0.0.1:%1").arg(avatars.port()), "--mail", "user@example.com", "--nick", "Nick"});
  form->startUp();
  EXPECT_EQ(form->panelText(0), QStringLiteral("Host 127.0.0.1  Port %1").arg(session.Port()));

  auto packets = session.WaitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  form->windowShown();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("user@example.com"));

  session.Send(Packet(mrim::MRIM_CS_HELLO_ACK).UL(30));
  packets = session.WaitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  ReceivedPacket& login = packets[1];
  ASSERT_EQ(login.header.MsgType, mrim::MRIM_CS_LOGIN2);
  EXPECT_EQ(login.LPS(), "user@example.com");
  EXPECT_EQ(login.LPS(), "pw");
  EXPECT_EQ(login.UL(), mrim::STATUS_ONLINE);
  EXPECT_EQ(login.LPS(), "onLine");
  EXPECT_EQ(login.LPS(), "Nick");
  EXPECT_EQ(form->panelText(1), QStringLiteral("В сети"));

  ASSERT_TRUE(PumpUntil([&] { return !form->contacts().ownAvatar()->pixmap().isNull(); }));
  EXPECT_EQ(form->contacts().ownAvatar()->pixmap().size(), QSize(89, 89));
  ASSERT_EQ(avatars.requests().size(), 1u);
  EXPECT_EQ(avatars.requests()[0].rfind("GET /example./user/_mrimavatar HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(QFile::exists(form->avatarFolder() + QStringLiteral("/image1.jpg")));

  // The session goes on: contacts, a message and the mailbox arrive while the avatar is shown.
  session.Send(Concat({Packet(mrim::MRIM_CS_LOGIN_ACK), Packet(mrim::MRIM_CS_USER_STATUS).UL(1).LPS("friend@host.test"),
                       Packet(mrim::MRIM_CS_MESSAGE_ACK).UL(9).UL(0).LPS("friend@host.test").LPS("hi").LPS(" "),
                       Packet(mrim::MRIM_CS_MAILBOX_STATUS).UL(2)}));
  ASSERT_TRUE(PumpUntil([&] { return form->panelText(1) == QStringLiteral("Непрочитанных писем: 2"); }));
  ASSERT_EQ(form->contacts().model().contactCount(), 1);
  EXPECT_TRUE(form->transcript->toPlainText().contains(QStringLiteral("14:05:09 от friend@host.test")));

  // The contact's avatar: the web server now refuses; the failure goes to the status bar.
  avatars.setResponse("503 Service Unavailable", "");
  selectShown(*form, 0);
  form->chooseContact();
  ASSERT_TRUE(PumpUntil([&] { return form->panelText(0).startsWith(QStringLiteral("Аватар: ")); }));
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_TRUE(form->kestrix.Connected());
  // The component's own redirector answer came while the session was opening: still one connection.
  EXPECT_EQ(session.ConnectionCount(), 1);
}
