// The desktop program: settings (options, the --settings file, then the remembered account), the
// three windows in order (main window, login dialog, About box), the main window's start-up (after
// the keyring has answered, when the password is kept there), and the message loop.
#include <QApplication>
#include <QFileInfo>
#include <QSplitter>
#include <cstdio>

#include "app/about_box.h"
#include "app/account_memory.h"
#include "app/contact_tree.h"
#include "app/contacts_pane.h"
#include "app/conversation_pane.h"
#include "app/login_dialog.h"
#include "app/main_window.h"
#include "app/password_keyring.h"
#include "app/preferences.h"
#include "app/qt_services.h"
#include "app/remembered_account.h"
#include "app/translations.h"
#include "app/window_placement.h"
#include "client/logging.h"
#include "kestrix_version.h"
#include "platform/socket_layer.h"
#include "platform/tthread.h"
#include "startup/settings.h"

int main(int argc, char** argv) {
  QApplication::setApplicationName(QStringLiteral("kestrix"));
  QApplication::setApplicationVersion(QLatin1String(release::kVersion));
  // Settings first, so --help, --version and a wrong option need no display.
  const startup::ParseResult parsed =
      startup::parseSettings(startup::commandLineOf(argc, argv), startup::ProgramKind::Desktop, appTitle());
  if (const std::optional<int> exitCode = startup::exitCodeBeforeStart(parsed, "kestrix")) return *exitCode;
  if (parsed.settings.verbose) client::EnableVerboseLogging();

  QApplication app(argc, argv);
  QTranslator qtRussian;
  installQtRussian(qtRussian);  // without them Qt's own buttons stay in English
  QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrix.Kestrix"));
  platform::SocketLayerScope sockets;
  const platform::WorkersEndBeforeExit workersEnd;
  // The account of the last sign-in fills in what the options leave open.
  PasswordKeyring keyring;
  AccountMemory memory(RememberedAccount::defaultFile(), keyring);
  startup::Settings settings = parsed.settings;
  memory.remembered().fillGaps(settings);
  preferences::fillGaps(memory.file(), settings);

  QtDialogs dialogs;
  QtSoundPlayer sound;
  AppServices services{dialogs, sound};
  MainWindow mainWindow(settings, services);
  LoginDialog loginDialog(dialogs, &mainWindow);
  AboutBox aboutBox(settings, dialogs, &mainWindow);
  mainWindow.setDialogs(&loginDialog, &aboutBox);
  mainWindow.setAccountMemory(&memory);
  // Without "start signed in" the window opens offline; choosing a status signs in.
  auto startUp = [&] {
    if (settings.startSignedIn) guarded(dialogs, &mainWindow, [&mainWindow] { mainWindow.sessionView().startUp(); })();
  };
  if (settings.password.empty() && memory.passwordRemembered(settings.mail)) {
    // The keyring answers through the event loop (it may ask the user to unlock it first).
    memory.recallPassword(settings.mail, [&](std::optional<QString> password) {
      if (password) mainWindow.sessionView().usePassword(*password);
      startUp();
    });
  } else {
    startUp();
  }
  // The size, place and splitters of the last run, and the contact tree's choices (collapsed groups,
  // offline contacts shown), beside the remembered account.
  const QString windowFile =
      QFileInfo(RememberedAccount::defaultFile()).absolutePath() + QStringLiteral("/window.conf");
  const WindowPlacement placement(windowFile);
  mainWindow.contacts().tree().keepChoicesIn(windowFile);
  const QList<QSplitter*> splitters{mainWindow.columnsSplitter(), mainWindow.conversationPane()->splitter()};
  placement.restore(mainWindow, splitters);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { placement.save(mainWindow, splitters); });
  mainWindow.show();
  return app.exec();
}
