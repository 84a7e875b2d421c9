#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// Notifications past this many are forgotten, oldest first (a service that never says closed).
constexpr size_t kRemembered = 64;

// Servers may read the body as simple markup; a text from the network is shown as it stands.
QString plainBody(const QString& text) {
  QString start = text.left(DesktopNotifier::kShownCharacters);
  start.replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (text.size() > DesktopNotifier::kShownCharacters) start += QChar(0x2026);
  return start.toHtmlEscaped();
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

bool DesktopNotifier::serviceAvailable() const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  return bus.interface()->isServiceRegistered(kService).value();
}

void DesktopNotifier::notify(const QString& contact, const QString& sender, const QString& text) {
  if (!FEnabled || !serviceAvailable()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!FListening) {
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    FListening = true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.kestrix.Kestrix"));
  call << QStringLiteral("Kestrix") << uint(0) << QStringLiteral("org.kestrix.Kestrix") << sender.left(kShownCharacters)
       << plainBody(text) << QStringList{kDefaultAction, tr("Открыть")} << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, contact] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) return;
    if (FContacts.size() >= kRemembered) FContacts.erase(FContacts.begin());
    FContacts[reply.value()] = contact;
  });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
  const auto it = FContacts.find(id);
  if (it == FContacts.end() || action != kDefaultAction) return;
  const QString contact = it->second;
  if (onActivated) onActivated(contact);
}

void DesktopNotifier::notificationClosed(uint id, uint) { FContacts.erase(id); }
