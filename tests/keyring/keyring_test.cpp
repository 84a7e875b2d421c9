// The keyring against a real Secret Service (a GNOME keyring in a private D-Bus session, started by
// run_in_keyring_session.sh), and without any session bus at all.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <optional>

#include "app/account_memory.h"
#include "app/password_keyring.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/line_server.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

std::optional<QString> readBack(PasswordKeyring& keyring, const QString& mail) {
  bool answered = false;
  std::optional<QString> password;
  keyring.read(mail, [&](std::optional<QString> got) {
    password = std::move(got);
    answered = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return answered; }));
  return password;
}

TEST(SecretService, StoresReadsAndForgetsAPassword) {
  ASSERT_EQ(PasswordKeyring::unavailableReason(), QString());
  PasswordKeyring keyring;
  const QString mail = QStringLiteral("alice@kestrix.test");
  const QString secret = QStringLiteral("пароль с пробелом и \"кавычками\"");
  bool stored = false;
  bool answered = false;
  keyring.store(mail, secret, [&](bool ok, const QString&) {
    stored = ok;
    answered = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return answered; }));
  ASSERT_TRUE(stored);

  EXPECT_EQ(readBack(keyring, mail), secret);
  EXPECT_EQ(readBack(keyring, QStringLiteral("bob@kestrix.test")), std::nullopt);

  bool forgotten = false;
  keyring.forget(mail, [&] { forgotten = true; });
  ASSERT_TRUE(pumpUntil([&] { return forgotten; }));
  EXPECT_EQ(readBack(keyring, mail), std::nullopt);
}

// Every file under the folder that holds the bytes, as a list of paths.
QStringList filesHolding(const QString& folder, const QByteArray& bytes) {
  QStringList found;
  QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes)) found << file.fileName();
  }
  return found;
}

// One start of the desktop program as main() makes it, against a redirector and a session server
// of the test's own; the user's part in the login dialog is played by onModal.
struct ProgramStart {
  ProgramStart(FakeDialogs& dialogs, AppServices services, uint16_t redirectorPort, QStringList options = {})
      : memory(RememberedAccount::defaultFile(), keyring) {
    options.prepend(QStringLiteral("kestrix"));
    options << QStringLiteral("--redirector") << QStringLiteral("127.0.0.1:%1").arg(redirectorPort);
    startup::Settings settings =
        startup::parseSettings(options, startup::ProgramKind::Desktop, QString(), QProcessEnvironment()).settings;
    memory.remembered().fillGaps(settings);
    window = std::make_unique<MainWindow>(settings, services);
    login = std::make_unique<LoginDialog>(dialogs);
    window->setDialogs(login.get(), nullptr);
    window->setAccountMemory(&memory);
    if (settings.password.empty() && memory.passwordRemembered(settings.mail)) {
      memory.recallPassword(settings.mail, [this](std::optional<QString> password) {
        if (password) window->sessionView().usePassword(*password);
        window->sessionView().startUp();
      });
    } else {
      window->sessionView().startUp();
    }
  }
  PasswordKeyring keyring;
  AccountMemory memory;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<LoginDialog> login;
};

// Answers the greeting and accepts the login on `connection`; gives the password the login carried.
std::string acceptLogin(LoopbackServer& session, int connection) {
  auto packets = session.waitForPackets(1, connection);
  EXPECT_EQ(packets.size(), 1u);
  session.send(Packet(mrim::MRIM_CS_HELLO_ACK).ul(30), connection);
  packets = session.waitForPackets(2, connection);
  if (packets.size() != 2u || packets[1].header.MsgType != mrim::MRIM_CS_LOGIN2) {
    ADD_FAILURE() << "no login on connection " << connection;
    return {};
  }
  packets[1].lps();  // the address
  const std::string password = packets[1].lps();
  session.send(Packet(mrim::MRIM_CS_LOGIN_ACK), connection);
  return password;
}

TEST(SecretService, ATickedPasswordSignsInAtTheNextStartAndNoFileHoldsIt) {
  const QString secret = QStringLiteral("секрет-42");
  FakeDialogs dialogs;
  FakeSound sound;
  AppServices services{dialogs, sound};
  LoopbackServer session;
  LineServer redirector("127.0.0.1:" + std::to_string(session.port()) + "\n");

  {  // First start: the dialog asks; the user ticks "Запомнить пароль".
    dialogs.onModal = [&](QDialog* dialog) {
      auto* login = static_cast<LoginDialog*>(dialog);
      EXPECT_TRUE(login->rememberBox->isEnabled());
      login->mailEdit->setText(QStringLiteral("alice@kestrix.test"));
      login->passwordEdit->setText(secret);
      login->rememberBox->setChecked(true);
      login->connectClicked();
    };
    ProgramStart first(dialogs, services, redirector.port(), {"--nick", "Алиса"});
    ASSERT_TRUE(pumpUntil([&] { return dialogs.modals == 1; }));
    EXPECT_EQ(acceptLogin(session, 0), protocol::toWire(secret));
    PasswordKeyring keyring;
    ASSERT_TRUE(pumpUntil([&] { return readBack(keyring, QStringLiteral("alice@kestrix.test")) == secret; }));
  }
  ASSERT_TRUE(session.waitForPeerClose(0));

  {  // Next start, no options but the redirector, no KESTRIX_PASSWORD: no dialog, the keyring's password.
    dialogs.onModal = nullptr;
    ProgramStart second(dialogs, services, redirector.port());
    EXPECT_EQ(acceptLogin(session, 1), protocol::toWire(secret));
    EXPECT_EQ(dialogs.modals, 1);
    EXPECT_EQ(protocol::fromWire(second.window->kestrix().Caption), QStringLiteral("Алиса"));

    // Signing in again with the box unticked takes the password out of the keyring.
    dialogs.onModal = [&](QDialog* dialog) {
      auto* login = static_cast<LoginDialog*>(dialog);
      login->passwordEdit->setText(secret);
      login->rememberBox->setChecked(false);
      login->connectClicked();
    };
    second.window->sessionView().newAccount();
    ASSERT_TRUE(session.waitForPeerClose(1));
    EXPECT_EQ(acceptLogin(session, 2), protocol::toWire(secret));
    PasswordKeyring keyring;
    ASSERT_TRUE(pumpUntil([&] { return readBack(keyring, QStringLiteral("alice@kestrix.test")) == std::nullopt; }));
  }
  EXPECT_FALSE(RememberedAccount::load(RememberedAccount::defaultFile()).passwordInKeyring);

  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  EXPECT_TRUE(RememberedAccount::defaultFile().startsWith(config + QLatin1Char('/')));
  EXPECT_TRUE(QFile::exists(RememberedAccount::defaultFile()));
  for (const QString& folder : {config, cache}) {
    EXPECT_EQ(filesHolding(folder, secret.toUtf8()), QStringList()) << folder.toStdString();
    EXPECT_EQ(filesHolding(folder, QByteArray::fromStdString(protocol::toWire(secret))), QStringList());
  }
}

TEST(NoKeyring, WithoutASessionBusTheKeyringSaysWhyAndReadsNothing) {
  const QString reason = PasswordKeyring::unavailableReason();
  EXPECT_FALSE(reason.isEmpty());
  PasswordKeyring keyring;
  EXPECT_EQ(readBack(keyring, QStringLiteral("alice@kestrix.test")), std::nullopt);

  // The login dialog the main window opens has the box disabled, its tool tip saying why.
  FakeDialogs dialogs;
  FakeSound sound;
  MainWindow window(startup::Settings{}, AppServices{dialogs, sound});
  AccountMemory memory(QString(), keyring);
  LoginDialog login(dialogs);
  window.setDialogs(&login, nullptr);
  window.setAccountMemory(&memory);
  window.sessionView().newAccount();
  EXPECT_FALSE(login.rememberBox->isEnabled());
  EXPECT_TRUE(login.rememberBox->toolTip().contains(reason.left(20)));
}

}  // namespace
