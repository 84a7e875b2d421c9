/*
 * Passes two mail signals on to the window: an unread count replaces the text of a status bar
 * panel, a new letter opens a message box. The window is the QObject parent, so the object and its
 * connections end with it at the latest.
 */
#include "app/mail_notices.h"

#include "app/app_services.h"
#include "app/main_status_bar.h"
#include "startup/kestrix_signals.h"

MailNotices::MailNotices(const startup::KestrixSignals& events, MainStatusBar& statusBar, Dialogs& dialogs,
                         QWidget* window)
    : QObject(window), m_statusBar(statusBar), m_dialogs(dialogs), m_window(window) {
  connect(&events, &startup::KestrixSignals::mailboxStatus, this, &MailNotices::onMailBoxStatus);
  connect(&events, &startup::KestrixSignals::newMail, this, &MailNotices::onMailBoxStatusNew);
}

void MailNotices::onMailBoxStatus(Cardinal unread) {
  m_statusBar.setPanelText(1, tr("Непрочитанных писем: %1").arg(unread));
}

void MailNotices::onMailBoxStatusNew(Cardinal number, const QString& sender, const QString& subject,
                                     Cardinal timeStamp) {
  const QString crlf = QStringLiteral("\r\n");
  // Four lines, with both numbers in plain decimal.
  m_dialogs.showMessage(m_window,
                        sender + crlf + subject + crlf + QString::number(number) + crlf + QString::number(timeStamp));
}
