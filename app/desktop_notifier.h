// Desktop notifications for new messages: the freedesktop Notifications service on the session
// bus shows the sender and the start of the text; clicking one reports its contact back. Without a
// session bus or without a notification service nothing is shown and nothing fails. Nothing waits
// for the bus: each contact has one notification, replaced by its newest message, and at most one
// call for it is on the way; messages that come meanwhile are merged into the next call.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifier(QObject* parent = nullptr);

  // Off: notify() does nothing.
  void setEnabled(bool enabled) { m_enabled = enabled; }
  // A notification service is on the session bus now.
  bool serviceAvailable() const;

  // Shows "sender" over the start of "text", in place of the contact's earlier notification.
  // Asynchronous: the service's answer is not awaited.
  void notify(const QString& contact, const QString& sender, const QString& text);

  // The id of the contact's notification on screen; 0 when it has none.
  uint shownId(const QString& contact) const;

  // Called with the contact of a notification the user clicked.
  std::function<void(const QString& contact)> onActivated;

  // How much of a text a notification shows.
  static constexpr int kShownCharacters = 120;

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  // The contact's notification on screen, and what is to be shown once the call on the way is answered.
  struct Shown {
    uint id = 0;
    bool calling = false;
    bool waiting = false;
    QString sender, text;
  };
  void send(const QString& contact, Shown& shown, const QString& sender, const QString& text);
  std::map<QString, Shown>::iterator findShown(uint id);
  void answered(const QString& contact, uint id, bool failed);

  bool m_enabled = true;
  bool m_listening = false;
  std::map<QString, Shown> m_shown;  // contact -> its notification
};
