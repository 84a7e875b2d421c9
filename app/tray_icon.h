// TrayIcon: the program's icon in the desktop's notification area (QSystemTrayIcon, which speaks
// StatusNotifierItem where the desktop offers it). Its picture is the window's icon with the own
// status as a mark and the number of unread messages as a badge; its tool tip says both. Its menu
// holds the window's status actions, Показать/Скрыть and the window's Выход; a click brings the window
// up on the conversation whose message has waited longest. While a tray exists and the user chose
// so, closing the window hides it there instead; Выход always quits.
#pragma once

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

#include "app/presence_icons.h"

class QAction;
class QWidget;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // The window it shows and hides; the status actions and the quit action stay the window's.
  TrayIcon(QWidget& window, const QList<QAction*>& statusActions, QAction* quitAction, bool closeToTray);
  ~TrayIcon() override;

  void setOwnStatus(Presence presence, const QString& text);
  // contact: the one whose unread message has waited longest; empty when count is 0.
  void setUnread(int count, const QString& contact);

  // What a click on the icon does: the window comes up, on the waiting conversation when there is one.
  void activate();
  // Closing the window hides it in the tray now.
  bool closesToTray() const;
  void setCloseToTray(bool closeToTray) { m_closeToTray = closeToTray; }
  // The program is on its way out: Qt closes every window as it quits, and those closes must go
  // through instead of to the tray.
  void quitting() { m_quitting = true; }
  // The window was hidden in the tray and has not been shown since.
  bool holdsWindow() const { return m_holdsWindow; }

  QMenu* menu() { return &m_menu; }
  QAction* showHideAction() const { return m_showHide; }
  QIcon icon() const { return m_picture; }
  QString toolTip() const { return m_toolTip; }

  // Whether the desktop has a notification area; tests stand in for it. The icon itself is shown
  // only where one really exists.
  std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
  // Brings the window up on this contact's conversation.
  std::function<void(const QString& contact)> openConversation;

 signals:
  // The window came back from the tray: what it shows counts as read.
  void windowRestored();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void showWindow();
  void hideWindow();
  bool windowShown() const;
  void showIconWhereTrayExists();

  QWidget& m_window;
  bool m_closeToTray;
  bool m_quitting = false;
  bool m_holdsWindow = false;
  bool m_toldAboutTray = false;
  Presence m_presence = Presence::Offline;
  QString m_statusText;
  int m_unread = 0;
  QString m_waitingContact;
  QIcon m_picture;
  QString m_toolTip;
  QMenu m_menu;
  QAction* m_showHide = nullptr;
  QSystemTrayIcon m_icon;  // after the menu it shows
};
