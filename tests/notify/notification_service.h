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
  bool registered() const { return FRegistered; }
  const std::vector<NotifyCall>& calls() const { return FCalls; }
  void click(uint id);

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
  QStringList GetCapabilities();
  void CloseNotification(uint id);
  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

 signals:
  void ActionInvoked(uint id, const QString& action_key);
  void NotificationClosed(uint id, uint reason);

 private:
  QDBusConnection FBus;
  bool FRegistered = false;
  std::vector<NotifyCall> FCalls;
};

}  // namespace notifytest
