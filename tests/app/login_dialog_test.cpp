// The login dialog as a user meets it (title, labels, Enter, Escape, what keeps it open), and the
// starts that need it: nothing configured, or no password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/http_server.h"
#include "tests/app/line_server.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

void pressKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

QLabel* labelOf(const QDialog& dialog, QWidget* field) {
  for (QLabel* label : dialog.findChildren<QLabel*>())
    if (label->buddy() == field) return label;
  return nullptr;
}

TEST(LoginDialogKeys, TitleLabelsEnterSubmitsEscapeCloses) {
  FakeDialogs dialogs;
  LoginDialog login(dialogs);
  EXPECT_FALSE(login.windowTitle().isEmpty());
  for (QWidget* field : {static_cast<QWidget*>(login.redirectorEdit), static_cast<QWidget*>(login.mailEdit),
                         static_cast<QWidget*>(login.passwordEdit)}) {
    QLabel* label = labelOf(login, field);
    ASSERT_NE(label, nullptr) << field->objectName().toStdString();
    EXPECT_FALSE(label->text().isEmpty());
  }
  EXPECT_EQ(login.rememberBox->text(), QStringLiteral("Запомнить пароль"));

  login.show();
  login.redirectorEdit->setText(QStringLiteral("127.0.0.1:2041"));
  login.mailEdit->setText(QStringLiteral("alice@kestrix.test"));
  login.passwordEdit->setText(QStringLiteral("demo"));
  pressKey(login.passwordEdit, Qt::Key_Return);
  EXPECT_EQ(login.result(), QDialog::Accepted);
  EXPECT_TRUE(login.connectPressed());
  EXPECT_EQ(login.entered().redirector, QStringLiteral("127.0.0.1:2041"));

  login.resetPressed();
  login.show();
  pressKey(login.mailEdit, Qt::Key_Escape);
  EXPECT_FALSE(login.isVisible());
  EXPECT_EQ(login.result(), QDialog::Rejected);
  EXPECT_FALSE(login.connectPressed());
}

TEST(LoginDialogKeys, StaysOpenAndSaysWhyUntilEveryFieldIsUsable) {
  struct Case {
    const char* redirector;
    const char* mail;
    const char* password;
    bool accepted;
  };
  const Case cases[] = {
      {"", "alice@kestrix.test", "demo", false},
      {"127.0.0.1:2041", "", "demo", false},
      {"127.0.0.1:2041", "alice@kestrix.test", "", false},
      {"host:port", "alice@kestrix.test", "demo", false},
      {"mrim.example.org", "alice@kestrix.test", "demo", true},  // port 443
      {" 127.0.0.1:2041 ", "alice@kestrix.test", "demo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.redirector) + "|" + c.mail + "|" + c.password);
    FakeDialogs dialogs;
    LoginDialog login(dialogs);
    login.show();
    login.redirectorEdit->setText(QString::fromUtf8(c.redirector));
    login.mailEdit->setText(QString::fromUtf8(c.mail));
    login.passwordEdit->setText(QString::fromUtf8(c.password));
    login.connectButton->click();
    EXPECT_EQ(login.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(login.problemLabel->isVisibleTo(&login), !c.accepted);
    if (!c.accepted) {
      EXPECT_FALSE(login.problemLabel->text().isEmpty());
    }
  }
}

TEST(LoginDialogKeys, WithoutAKeyringTheRememberBoxIsDisabledAndSaysWhy) {
  FakeDialogs dialogs;
  LoginDialog login(dialogs);
  login.rememberBox->setChecked(true);
  login.setKeyringUnavailable(QStringLiteral("no keyring here"));
  EXPECT_FALSE(login.rememberBox->isEnabled());
  EXPECT_FALSE(login.entered().rememberPassword);
  EXPECT_TRUE(login.rememberBox->toolTip().contains(QStringLiteral("no keyring here")));
  login.setKeyringUnavailable(QString());
  EXPECT_TRUE(login.rememberBox->isEnabled());
}

// A first start with nothing configured asks for the server too, then signs in through it.
TEST_F(AppTest, FirstStartWithNothingConfiguredAsksForTheServerAndSignsIn) {
  LoopbackServer session;
  LineServer redirector("127.0.0.1:" + std::to_string(session.Port()) + "\n");
  form = std::make_unique<MainWindow>(makeSettings({"--avatar-dir", avatarDir.path()}, QString()), services);
  LoginDialog login(dialogs);
  form->setDialogs(&login, nullptr);
  bool redirectorWasEmpty = false;
  dialogs.onModal = [&](QDialog*) {
    redirectorWasEmpty = login.redirectorEdit->text().isEmpty() && login.redirectorEdit->isVisibleTo(&login);
    login.redirectorEdit->setText(QStringLiteral("127.0.0.1:%1").arg(redirector.port()));
    login.mailEdit->setText(QStringLiteral("alice@kestrix.test"));
    login.passwordEdit->setText(QStringLiteral("секрет"));
    login.connectClicked();
  };
  form->startUp();
  EXPECT_EQ(dialogs.modals, 0);  // the window is up before the dialog opens
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 1; }));
  EXPECT_TRUE(redirectorWasEmpty);

  auto packets = session.WaitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  EXPECT_EQ(form->panelText(0), QStringLiteral("Host 127.0.0.1  Port %1").arg(session.Port()));
  session.Send(Packet(mrim::MRIM_CS_HELLO_ACK).UL(30));
  packets = session.WaitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  ASSERT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  EXPECT_EQ(packets[1].LPS(), "alice@kestrix.test");
  EXPECT_EQ(packets[1].LPS(), "\xF1\xE5\xEA\xF0\xE5\xF2");
}

// No password yet: the dialog asks for it; no login with an empty password reaches the server.
// A window with a redirector that points at `session` and alice's address, but no password.
class PasswordMissing : public AppTest {
 protected:
  void makeFormWithoutPassword() {
    form = std::make_unique<MainWindow>(
        makeSettings({"--avatar-dir", avatarDir.path(), "--redirector",
                      QStringLiteral("127.0.0.1:%1").arg(redirector.port()), "--mail", "alice@kestrix.test"},
                     QString()),
        services);
  }
  LoopbackServer session;
  LineServer redirector{"127.0.0.1:" + std::to_string(session.Port()) + "\n"};
};

TEST_F(PasswordMissing, OpensTheLoginDialogInsteadOfAnEmptyLogin) {
  makeFormWithoutPassword();
  LoginDialog login(dialogs);
  form->setDialogs(&login, nullptr);
  QString mailShown;
  dialogs.onModal = [&](QDialog*) { mailShown = login.mailEdit->text(); };  // the user closes it
  form->startUp();
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 1; }));
  EXPECT_EQ(mailShown, QStringLiteral("alice@kestrix.test"));
  EXPECT_EQ(form->kestrix.CurrentSocket(), nullptr);  // no session was started

  // "В сети" without a password asks again; with one, the start is made.
  dialogs.onModal = [&](QDialog*) {
    login.passwordEdit->setText(QStringLiteral("demo"));
    login.connectClicked();
  };
  form->goOnline();
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 2; }));
  auto packets = session.WaitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  session.Send(Packet(mrim::MRIM_CS_HELLO_ACK).UL(30));
  packets = session.WaitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  ASSERT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  EXPECT_EQ(packets[1].LPS(), "alice@kestrix.test");
  EXPECT_EQ(packets[1].LPS(), "demo");
}

// Choosing "Отошёл" while the start waits for an account signs in away once the account is entered.
TEST_F(PasswordMissing, AwayChosenBeforeTheAccountIsEnteredIsTheLoginsStatus) {
  makeFormWithoutPassword();
  LoginDialog login(dialogs);
  form->setDialogs(&login, nullptr);
  form->startUp();
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 1; }));  // closed without an entry
  dialogs.onModal = [&](QDialog*) {
    login.passwordEdit->setText(QStringLiteral("demo"));
    login.connectClicked();
  };
  form->goAway();
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 2; }));
  ASSERT_EQ(session.WaitForPackets(1).size(), 1u);
  session.Send(Packet(mrim::MRIM_CS_HELLO_ACK).UL(30));
  auto packets = session.WaitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  ASSERT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  packets[1].LPS();
  packets[1].LPS();
  EXPECT_EQ(packets[1].UL(), mrim::STATUS_AWAY);
  EXPECT_TRUE(form->awayAction->isChecked());
}

// A nickname belongs to its account: signing in as another address does not carry it over.
TEST_F(AppTest, AnotherAccountDoesNotTakeOverTheNickname) {
  LoopbackServer server;
  makeConnectedForm(server, {"--mail", "alice@kestrix.test", "--nick", "Alice"});
  LoginDialog login(dialogs);
  form->setDialogs(&login, nullptr);
  for (const char* mail : {"alice@kestrix.test", "bob@kestrix.test"}) {
    SCOPED_TRACE(mail);
    dialogs.onModal = [&](QDialog*) {
      login.mailEdit->setText(QString::fromLatin1(mail));
      login.passwordEdit->setText(QStringLiteral("demo"));
      login.connectClicked();
    };
    form->newAccount();
    EXPECT_EQ(form->kestrix.Caption, std::string(mail) == "bob@kestrix.test" ? "" : "Alice");
  }
}

TEST_F(AppTest, RejectedLoginShowsNoOwnAvatar) {
  LoopbackServer server;
  QFile jpeg(QStringLiteral(KESTRIX_ASSETS_DIR "/about.jpg"));
  ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
  HttpServer avatars("200 OK", jpeg.readAll().toStdString());
  makeConnectedForm(
      server, {"--avatar-host", QStringLiteral("127.0.0.1:%1").arg(avatars.port()), "--mail", "alice@kestrix.test"});
  // A fetch and a JPEG decode on a loaded machine: a generous transfer bound and wait.
  constexpr int kAvatarDeadlineMs = 120000;
  form->avatarFetcher->transferTimeoutMs = kAvatarDeadlineMs;
  server.Send(Packet(mrim::MRIM_CS_HELLO_ACK).UL(30));
  ASSERT_EQ(server.WaitForPackets(2).size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return !form->contacts().ownAvatar()->pixmap().isNull(); }, kAvatarDeadlineMs));  // at the greeting
  server.Send(Packet(mrim::MRIM_CS_LOGIN_REJ).LPS("Invalid login"));
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.messages.isEmpty(); }, kAvatarDeadlineMs));
  EXPECT_TRUE(form->contacts().ownAvatar()->pixmap().isNull());
}

}  // namespace

namespace {

// Mend: a rejected login opens the login dialog with the server's reason and the password selected,
// and choosing a status afterwards asks again instead of sending the refused password.
TEST_F(PasswordMissing, RejectedLoginAsksForThePasswordAgainWithTheReason) {
  makeFormWithoutPassword();
  LoginDialog login(dialogs);
  form->setDialogs(&login, nullptr);
  dialogs.onModal = [&](QDialog*) {
    login.passwordEdit->setText(QStringLiteral("wrong"));
    login.connectClicked();
  };
  form->startUp();
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 1; }));
  ASSERT_EQ(session.WaitForPackets(1).size(), 1u);
  session.Send(Packet(mrim::MRIM_CS_HELLO_ACK).UL(30));
  ASSERT_EQ(session.WaitForPackets(2).size(), 2u);

  QString problem, selected;
  dialogs.onModal = [&](QDialog*) {
    problem = login.problemLabel->isHidden() ? QString() : login.problemLabel->text();
    selected = login.passwordEdit->selectedText();
    login.reject();  // closed without signing in
  };
  session.Send(Packet(mrim::MRIM_CS_LOGIN_REJ).LPS("Invalid login"));
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 2; }));
  EXPECT_EQ(problem, QStringLiteral("Сервер отклонил вход: Invalid login"));
  EXPECT_EQ(selected, QStringLiteral("wrong"));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QStringLiteral(" | ")).toStdString();

  form->goOnline();
  ASSERT_TRUE(PumpUntil([&] { return dialogs.modals == 3; }));
  EXPECT_EQ(session.ConnectionCount(), 1);  // nothing was sent with the refused password
}

}  // namespace
