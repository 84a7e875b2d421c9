// The settings dialog: what it accepts applies to the running window and comes back at the next
// start from the remembered account's file, and an option given on the command line wins.
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include "app/account_memory.h"
#include "app/preferences.h"
#include "tests/app/app_fixture.h"

namespace {

// Plays a user's visit to the settings dialog through the onModal hook and follows the choices
// into the window, into the configuration file and back into fresh settings. A next start is
// imitated by parsing options first and then letting the remembered account and the preferences
// fill what the options left open. The second test writes the file directly and shows that the
// order of these steps decides which value holds.
class SettingsWindow : public apptest::AppTest {
 protected:
  QTemporaryDir configDir;
  // Members are built in the order they are declared: the folder has to exist before its path is
  // taken, and memory needs both the path and the keyring.
  QString file = configDir.filePath(QStringLiteral("kestrix.conf"));
  PasswordKeyring keyring;
  AccountMemory memory{file, keyring};
};

TEST_F(SettingsWindow, AcceptedChoicesApplyAtOnceAndComeBackAtTheNextStart) {
  makeForm();
  m_form->setAccountMemory(&memory);
  // One remembered certificate gives the forget button something to remove; otherwise the isEmpty
  // check below would pass without it.
  m_form->tlsTrust().servers().remember(QStringLiteral("127.0.0.1:2042"), {true, QString(64, QLatin1Char('a'))});
  m_dialogs.onModal = [](QDialog* dialog) {
    auto* settings = qobject_cast<SettingsDialog*>(dialog);
    // A failed ASSERT leaves just this lambda, so the test itself goes on after it.
    ASSERT_NE(settings, nullptr);
    settings->soundsBox->setChecked(false);
    settings->notificationsBox->setChecked(false);
    settings->typingTimeoutBox->setValue(7000);
    settings->historyBox->setChecked(false);
    // Index 2 is the Required choice, as the Tls check below shows.
    settings->tlsBox->setCurrentIndex(2);
    settings->startSignedInBox->setChecked(false);
    settings->closeToTrayBox->setChecked(true);
    settings->autoGrantBox->setChecked(true);
    settings->forgetCertificatesButton->click();
    settings->okButton->click();
  };
  apptest::menuAction(*m_form, "SettingsItem")->trigger();
  ASSERT_EQ(m_dialogs.modals, 1);

  EXPECT_EQ(m_form->kestrix().PrintInterval, 7000);
  EXPECT_EQ(m_form->kestrix().Tls, TTlsSetting::Required);
  EXPECT_TRUE(m_form->tlsTrust().servers().isEmpty());
  m_form->playAlert();
  EXPECT_TRUE(m_sound.played.isEmpty());

  startup::Settings next = apptest::makeSettings({});
  RememberedAccount::load(file).fillGaps(next);
  preferences::fillGaps(file, next);
  EXPECT_FALSE(next.sounds);
  EXPECT_FALSE(next.notifications);
  EXPECT_EQ(next.typingTimeoutMs, 7000);
  EXPECT_FALSE(next.history);
  EXPECT_EQ(next.tls, TTlsSetting::Required);
  EXPECT_FALSE(next.startSignedIn);
  EXPECT_TRUE(next.closeToTray);
  EXPECT_TRUE(next.autoAuthorize);
  const QSettings written(file, QSettings::IniFormat);
  EXPECT_TRUE(written.value(QStringLiteral("window/closeToTray")).toBool());
  EXPECT_TRUE(written.value(QStringLiteral("contacts/autoGrantAuthorization")).toBool());

  // Cancel keeps everything as it was.
  m_dialogs.onModal = [](QDialog* dialog) {
    // The box is changed before the dialog is rejected, so a dialog that wrote its boxes straight
    // into the settings would be noticed.
    static_cast<SettingsDialog*>(dialog)->soundsBox->setChecked(true);
    dialog->reject();
  };
  apptest::menuAction(*m_form, "SettingsItem")->trigger();
  EXPECT_FALSE(m_form->settings().sounds);
}

TEST_F(SettingsWindow, AnOptionOnTheCommandLineWinsOverTheKeptChoiceAndCannotBeChangedInTheDialog) {
  startup::Settings kept = apptest::makeSettings({});
  kept.typingTimeoutMs = 7000;
  kept.history = true;
  kept.notifications = true;
  ASSERT_TRUE(preferences::save(file, kept));

  startup::Settings given = apptest::makeSettings(
      {QStringLiteral("--typing-timeout"), QStringLiteral("2500"), QStringLiteral("--no-history")});
  // The two options stay as given, 2500 and no history, while notifications, not named on the
  // command line, come from the file.
  preferences::fillGaps(file, given);
  EXPECT_EQ(given.typingTimeoutMs, 2500);
  EXPECT_FALSE(given.history);
  EXPECT_TRUE(given.notifications);

  SettingsDialog dialog(given);
  EXPECT_FALSE(dialog.typingTimeoutBox->isEnabled());
  EXPECT_FALSE(dialog.historyBox->isEnabled());
  EXPECT_TRUE(dialog.notificationsBox->isEnabled());
  EXPECT_TRUE(dialog.tlsBox->isEnabled());
}

}  // namespace
