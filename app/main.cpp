// The desktop program: settings, then the three windows in order (main window, login dialog,
// About box), the main window's start-up, and the message loop.
#include <QApplication>
#include <QTextStream>
#include <cstdio>

#include "app/about_box.h"
#include "app/login_dialog.h"
#include "app/main_window.h"
#include "app/qt_services.h"
#include "app/translations.h"
#include "platform/socket_layer.h"
#include "startup/settings.h"

int main(int argc, char** argv) {
  QApplication::setApplicationName(QStringLiteral("kestrix"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.1"));
  // Settings first, so --help, --version and a wrong option need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const startup::ParseResult parsed = startup::parseSettings(arguments, startup::ProgramKind::Desktop,
                                                             QStringLiteral("kestrix 1.0.1 (%1)").arg(AppTitle()));
  if (parsed.outcome == startup::ParseResult::Help || parsed.outcome == startup::ParseResult::Version) {
    QTextStream(stdout) << parsed.message << Qt::endl;
    return 0;
  }
  if (parsed.outcome == startup::ParseResult::Error) {
    QTextStream(stderr) << "kestrix: " << parsed.message << Qt::endl;
    return 2;
  }

  QApplication app(argc, argv);
  QTranslator qtRussian;
  InstallQtRussian(qtRussian);  // without them Qt's own buttons stay in English
  platform::SocketLayerScope sockets;
  TQtDialogs dialogs;
  TQtSoundPlayer sound;
  TAppServices services{dialogs, sound};
  MainWindow mainWindow(parsed.settings, services);
  Guarded(dialogs, &mainWindow, [&mainWindow] { mainWindow.startUp(); })();
  LoginDialog loginDialog(dialogs, &mainWindow);
  AboutBox aboutBox(parsed.settings, dialogs, &mainWindow);
  mainWindow.setDialogs(&loginDialog, &aboutBox);
  mainWindow.show();
  return app.exec();
}
