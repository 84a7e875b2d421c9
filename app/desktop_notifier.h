// Desktop notifications for new messages: the freedesktop Notifications service on the session
// bus shows the sender and the start of the text; clicking one reports its contact back. Without a
// session bus or without a notification service nothing is shown and nothing fails.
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
  void setEnabled(bool enabled) { FEnabled = enabled; }
  bool enabled() const { return FEnabled; }
  // A notification service is on the session bus now.
  bool serviceAvailable() const;

  // Shows "sender" over the start of "text". Asynchronous: the service's answer is not awaited.
  void notify(const QString& contact, const QString& sender, const QString& text);

  // Called with the contact of a notification the user clicked.
  std::function<void(const QString& contact)> onActivated;

  // How much of a text a notification shows.
  static constexpr int kShownCharacters = 120;

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  bool FEnabled = true;
  bool FListening = false;
  std::map<uint, QString> FContacts;  // notification id -> contact
};
