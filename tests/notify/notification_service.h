// A notification service of the tests' own on the session bus: it takes the name
// org.freedesktop.Notifications on a connection of its own, records every Notify call and can say
// that the user clicked a notification.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace notifytest {

struct NotifyCall {
  QString appName, appIcon, summary, body;
  QStringList actions;
  QVariantMap hints;
  uint replacesId = 0;
  uint id = 0;
};

class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  NotificationService();
  ~NotificationService() override;
  // The name is ours on the bus.
  bool registered() const { return m_fRegistered; }
  const std::vector<NotifyCall>& calls() const { return m_fCalls; }
  void click(uint id);

  // The slots and signals are the D-Bus interface's methods and signals, named as it names them.
  // NOLINTBEGIN(readability-identifier-naming)
 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
  QStringList GetCapabilities();
  void CloseNotification(uint id);
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);
  // NOLINTEND(readability-identifier-naming)

 private:
  QDBusConnection m_fBus;
  bool m_fRegistered = false;
  std::vector<NotifyCall> m_fCalls;
};

}  // namespace notifytest
