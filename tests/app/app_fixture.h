// Shared pieces of the window tests: recording stand-ins for the message boxes, input box, modal
// dialogs, URL opening and sound, and a main window connected to a scripted loopback server.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeView>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_services.h"
#include "app/avatar_pictures.h"
#include "app/contact_tree.h"
#include "app/contacts_controller.h"
#include "app/contacts_pane.h"
#include "app/conversation_controller.h"
#include "app/conversation_pane.h"
#include "app/main_status_bar.h"
#include "app/main_window.h"
#include "protocol/messages.h"
#include "tests/support/loopback_server.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace apptest {

class FakeDialogs : public Dialogs {
 public:
  QStringList messages;
  std::deque<QString> answers;  // given by InputBox in turn; none left: Cancel
  QStringList inputPrompts;
  int modals = 0;
  // Plays the user's part in a modal dialog (fills fields, presses buttons); ShowModal then gives
  // the dialog's result. Without it a dialog is closed at once, rejected.
  std::function<void(QDialog*)> onModal;
  QList<QUrl> urls;

  QStringList questions;
  bool confirmAnswer = true;

  void showMessage(QWidget*, const QString& text) override { messages << text; }
  bool confirm(QWidget*, const QString& question) override {
    questions << question;
    return confirmAnswer;
  }
  QString inputBox(QWidget*, const QString& caption, const QString& prompt, const QString&) override {
    inputPrompts << caption + QLatin1Char('|') + prompt;
    if (answers.empty()) return QString();
    QString a = answers.front();
    answers.pop_front();
    return a;
  }
  int showModal(QDialog* dialog) override {
    ++modals;
    if (!onModal) return 0;
    onModal(dialog);
    return dialog->result();
  }
  void openUrl(const QUrl& url) override { urls << url; }
  // What saveFileName gives: the path (empty: cancelled) and the filter chosen.
  QString savePath;
  QString saveFilter;
  QStringList saveSuggestions;
  QString saveFileName(QWidget*, const QString&, const QString& suggested, const QString&,
                       QString* chosenFilter) override {
    saveSuggestions << suggested;
    if (chosenFilter) *chosenFilter = saveFilter;
    return savePath;
  }
};

class FakeSound : public SoundPlayer {
 public:
  QStringList played;
  void play(const QString& path) override { played << path; }
};

// Settings with the given extra options parsed the way the program parses them.
startup::Settings makeSettings(QStringList options, const QString& password = QStringLiteral("pw"));

class AppTest : public ::testing::Test {
 protected:
  FakeDialogs m_dialogs;
  FakeSound m_sound;
  AppServices m_services{m_dialogs, m_sound};
  QTemporaryDir m_avatarDir;
  QTemporaryDir m_dataDir;
  QTemporaryDir m_configDir;
  std::unique_ptr<MainWindow> m_form;

  void makeForm(QStringList options = {});
  // A form whose Kestrix is connected to `server` (greeting sent and seen by the server).
  void makeConnectedForm(testsupport::LoopbackServer& server, QStringList options = {});
  // The same, signed in: the server has answered the greeting and the login (two packets read).
  void makeSignedInForm(testsupport::LoopbackServer& server, QStringList options = {});
};

// The texts of the contacts the contact tree shows, in its order, group headings left out.
QStringList shownContacts(MainWindow& form);
// Lists the contact (online, in the first group) unless it is listed, and selects it as a click does.
void chooseInList(MainWindow& form, const QString& mail);
// The tree's index of the contact the tree shows at `row` (counted as shownContacts counts), and
// its selection as the arrows make it.
QModelIndex shownContact(MainWindow& form, int row);

// Answers the greeting on a connection; the login the window sends then, read whole (nothing when
// none came).
std::optional<protocol::Login2> loginAfterGreeting(testsupport::LoopbackServer& server, int connection = 0);
void selectShown(MainWindow& form, int row);
// A menu item or menu of the window, by its objectName() ("N5" is Статус → В сети).
QAction* menuAction(const MainWindow& form, const char* name);

}  // namespace apptest
