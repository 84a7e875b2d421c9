/*
 * Plays the bus side of the notification interface for tests. Construction connects, takes the
 * name and then exports the object; destruction undoes this. Notify appends to the call list and
 * hands out ids, while click and CloseNotification just emit signals, so a recorded call stays
 * readable after its notification is closed.
 */
#include "tests/notify/notification_service.h"

namespace notifytest {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

NotificationService::NotificationService()
    : m_fBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-notification-service"))) {
  // The chain stops at the first failure, so the flag is true only with connection, name and
  // object all in place.
  m_fRegistered =
      m_fBus.isConnected() && m_fBus.registerService(kService) &&
      m_fBus.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

NotificationService::~NotificationService() {
  m_fBus.unregisterObject(kPath);
  m_fBus.unregisterService(kService);
  // Qt shares connections by name, so the name is released to give the next service a fresh
  // connection.
  QDBusConnection::disconnectFromBus(QStringLiteral("test-notification-service"));
}

// The action goes out before the closing, so a client that forgets the id on closing still knows
// it when the action arrives.
void NotificationService::click(uint id) {
  emit ActionInvoked(id, QStringLiteral("default"));
  emit NotificationClosed(id, 2);
}

// New ids come from the number of calls so far, replacements included: after two new calls (41,
// 42) and one replacement, the next new id is 44. The list only grows, so two new notifications
// cannot get the same id.
uint NotificationService::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                 const QString& summary, const QString& body, const QStringList& actions,
                                 const QVariantMap& hints, int) {
  // A notification that is replaced keeps its id.
  const uint id = replacesId != 0 ? replacesId : static_cast<uint>(m_fCalls.size() + 41);
  NotifyCall call{appName, appIcon, summary, body, actions, hints, replacesId, id};
  m_fCalls.push_back(call);
  return call.id;
}

QStringList NotificationService::GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

void NotificationService::CloseNotification(uint id) { emit NotificationClosed(id, 3); }

// QtDBus sends non-const reference parameters back as further reply values after the returned
// string.
QString NotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
  vendor = QStringLiteral("Kestrix tests");
  version = QStringLiteral("1");
  specVersion = QStringLiteral("1.2");
  return QStringLiteral("recorder");
}

}  // namespace notifytest
