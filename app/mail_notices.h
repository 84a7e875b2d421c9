// MailNotices: the mail box's news as the window shows them. The unread count goes to the status
// bar's panel 1; a new letter is shown in a message box (sender, subject, number, time stamp).
#pragma once

#include <QObject>

#include "client/client.h"

class Dialogs;
class MainStatusBar;
class QWidget;

namespace startup {
class KestrixSignals;
}

class MailNotices : public QObject {
  Q_OBJECT

 public:
  MailNotices(const startup::KestrixSignals& events, MainStatusBar& statusBar, Dialogs& dialogs, QWidget* window);

  void onMailBoxStatus(Cardinal unread);
  void onMailBoxStatusNew(Cardinal number, const QString& sender, const QString& subject, Cardinal timeStamp);

 private:
  MainStatusBar& m_statusBar;
  Dialogs& m_dialogs;
  QWidget* m_window;
};
