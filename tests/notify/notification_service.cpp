#include "tests/notify/notification_service.h"

namespace notifytest {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

NotificationService::NotificationService()
    : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-notification-service"))) {
  FRegistered = FBus.isConnected() && FBus.registerService(kService) &&
                FBus.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

NotificationService::~NotificationService() {
  FBus.unregisterObject(kPath);
  FBus.unregisterService(kService);
  QDBusConnection::disconnectFromBus(QStringLiteral("test-notification-service"));
}

void NotificationService::click(uint id) {
  emit ActionInvoked(id, QStringLiteral("default"));
  emit NotificationClosed(id, 2);
}

uint NotificationService::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                 const QString& summary, const QString& body, const QStringList& actions,
                                 const QVariantMap& hints, int) {
  // A notification that is replaced keeps its id.
  const uint id = replaces_id != 0 ? replaces_id : static_cast<uint>(FCalls.size() + 41);
  NotifyCall call{app_name, app_icon, summary, body, actions, hints, replaces_id, id};
  FCalls.push_back(call);
  return call.id;
}

QStringList NotificationService::GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

void NotificationService::CloseNotification(uint id) { emit NotificationClosed(id, 3); }

QString NotificationService::GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
  vendor = QStringLiteral("Kestrix tests");
  version = QStringLiteral("1");
  spec_version = QStringLiteral("1.2");
  return QStringLiteral("recorder");
}

}  // namespace notifytest
