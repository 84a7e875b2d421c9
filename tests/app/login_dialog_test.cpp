// The login dialog as a user meets it (title, labels, Enter, Escape, what keeps it open), and the
// starts that need it: nothing configured, or no password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/http_server.h"
#include "tests/app/line_server.h"
#include "tests/support/packets.h"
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
  LineServer redirector("127.0.0.1:" + std::to_string(session.port()) + "\n");
  m_form = std::make_unique<MainWindow>(makeSettings({"--avatar-dir", m_avatarDir.path()}, QString()), m_services);
  LoginDialog login(m_dialogs);
  m_form->setDialogs(&login, nullptr);
  bool redirectorWasEmpty = false;
  m_dialogs.onModal = [&](QDialog*) {
    redirectorWasEmpty = login.redirectorEdit->text().isEmpty() && login.redirectorEdit->isVisibleTo(&login);
    login.redirectorEdit->setText(QStringLiteral("127.0.0.1:%1").arg(redirector.port()));
    login.mailEdit->setText(QStringLiteral("alice@kestrix.test"));
    login.passwordEdit->setText(QStringLiteral("секрет"));
    login.connectClicked();
  };
  m_form->sessionView().startUp();
  EXPECT_EQ(m_dialogs.modals, 0);  // the window is up before the dialog opens
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 1; }));
  EXPECT_TRUE(redirectorWasEmpty);

  auto packets = session.waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  EXPECT_EQ(m_form->mainStatusBar()->panelText(0), QStringLiteral("Host 127.0.0.1  Port %1").arg(session.port()));
  const auto sentLogin = loginAfterGreeting(session);
  ASSERT_TRUE(sentLogin);
  EXPECT_EQ(sentLogin->login, "alice@kestrix.test");
  EXPECT_EQ(sentLogin->password, "\xF1\xE5\xEA\xF0\xE5\xF2");
}

// No password yet: the dialog asks for it; no login with an empty password reaches the server.
// A window with a redirector that points at `session` and alice's address, but no password.
class PasswordMissing : public AppTest {
 protected:
  void makeFormWithoutPassword() {
    m_form = std::make_unique<MainWindow>(
        makeSettings({"--avatar-dir", m_avatarDir.path(), "--redirector",
                      QStringLiteral("127.0.0.1:%1").arg(m_redirector.port()), "--mail", "alice@kestrix.test"},
                     QString()),
        m_services);
  }
  // When the dialog opens next, the user enters `password` and signs in.
  void enterPassword(LoginDialog& login, const QString& password) {
    m_dialogs.onModal = [&login, password](QDialog*) {
      login.passwordEdit->setText(password);
      login.connectClicked();
    };
  }
  LoopbackServer m_session;
  LineServer m_redirector{"127.0.0.1:" + std::to_string(m_session.port()) + "\n"};
};

TEST_F(PasswordMissing, OpensTheLoginDialogInsteadOfAnEmptyLogin) {
  makeFormWithoutPassword();
  LoginDialog login(m_dialogs);
  m_form->setDialogs(&login, nullptr);
  QString mailShown;
  m_dialogs.onModal = [&](QDialog*) { mailShown = login.mailEdit->text(); };  // the user closes it
  m_form->sessionView().startUp();
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 1; }));
  EXPECT_EQ(mailShown, QStringLiteral("alice@kestrix.test"));
  EXPECT_EQ(m_form->kestrix().CurrentSocket(), nullptr);  // no session was started

  // "В сети" without a password asks again; with one, the start is made.
  enterPassword(login, QStringLiteral("demo"));
  m_form->sessionView().goOnline();
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 2; }));
  auto packets = m_session.waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  const auto sentLogin = loginAfterGreeting(m_session);
  ASSERT_TRUE(sentLogin);
  EXPECT_EQ(sentLogin->login, "alice@kestrix.test");
  EXPECT_EQ(sentLogin->password, "demo");
}

// Choosing "Отошёл" while the start waits for an account signs in away once the account is entered.
TEST_F(PasswordMissing, AwayChosenBeforeTheAccountIsEnteredIsTheLoginsStatus) {
  makeFormWithoutPassword();
  LoginDialog login(m_dialogs);
  m_form->setDialogs(&login, nullptr);
  m_form->sessionView().startUp();
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 1; }));  // closed without an entry
  enterPassword(login, QStringLiteral("demo"));
  m_form->sessionView().goAway();
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 2; }));
  ASSERT_EQ(m_session.waitForPackets(1).size(), 1u);
  const auto sentLogin = loginAfterGreeting(m_session);
  ASSERT_TRUE(sentLogin);
  EXPECT_EQ(sentLogin->status, mrim::STATUS_AWAY);
  EXPECT_TRUE(apptest::menuAction(*m_form, "N6")->isChecked());
}

// A nickname belongs to its account: signing in as another address does not carry it over.
TEST_F(AppTest, AnotherAccountDoesNotTakeOverTheNickname) {
  LoopbackServer server;
  makeConnectedForm(server, {"--mail", "alice@kestrix.test", "--nick", "Alice"});
  LoginDialog login(m_dialogs);
  m_form->setDialogs(&login, nullptr);
  for (const char* mail : {"alice@kestrix.test", "bob@kestrix.test"}) {
    SCOPED_TRACE(mail);
    m_dialogs.onModal = [&](QDialog*) {
      login.mailEdit->setText(QString::fromLatin1(mail));
      login.passwordEdit->setText(QStringLiteral("demo"));
      login.connectClicked();
    };
    m_form->sessionView().newAccount();
    EXPECT_EQ(m_form->kestrix().Caption, std::string(mail) == "bob@kestrix.test" ? "" : "Alice");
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
  m_form->avatars().fetcher()->transferTimeoutMs = kAvatarDeadlineMs;
  server.send(packetOf(protocol::HelloAck{30}));
  ASSERT_EQ(server.waitForPackets(2).size(), 2u);
  ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().ownAvatar()->pixmap().isNull(); },
                        kAvatarDeadlineMs));  // at the greeting
  server.send(packetOf(protocol::LoginRej{"Invalid login"}));
  ASSERT_TRUE(pumpUntil([&] { return !m_dialogs.messages.isEmpty(); }, kAvatarDeadlineMs));
  EXPECT_TRUE(m_form->contacts().ownAvatar()->pixmap().isNull());
}

}  // namespace

namespace {

// Mend: a rejected login opens the login dialog with the server's reason and the password selected,
// and choosing a status afterwards asks again instead of sending the refused password.
TEST_F(PasswordMissing, RejectedLoginAsksForThePasswordAgainWithTheReason) {
  makeFormWithoutPassword();
  LoginDialog login(m_dialogs);
  m_form->setDialogs(&login, nullptr);
  enterPassword(login, QStringLiteral("wrong"));
  m_form->sessionView().startUp();
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 1; }));
  ASSERT_EQ(m_session.waitForPackets(1).size(), 1u);
  m_session.send(packetOf(protocol::HelloAck{30}));
  ASSERT_EQ(m_session.waitForPackets(2).size(), 2u);

  QString problem, selected;
  m_dialogs.onModal = [&](QDialog*) {
    problem = login.problemLabel->isHidden() ? QString() : login.problemLabel->text();
    selected = login.passwordEdit->selectedText();
    login.reject();  // closed without signing in
  };
  m_session.send(packetOf(protocol::LoginRej{"Invalid login"}));
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 2; }));
  EXPECT_EQ(problem, QStringLiteral("Сервер отклонил вход: Invalid login"));
  EXPECT_EQ(selected, QStringLiteral("wrong"));
  EXPECT_TRUE(m_dialogs.messages.isEmpty()) << m_dialogs.messages.join(QStringLiteral(" | ")).toStdString();

  m_form->sessionView().goOnline();
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 3; }));
  EXPECT_EQ(m_session.connectionCount(), 1);  // nothing was sent with the refused password
}

}  // namespace
