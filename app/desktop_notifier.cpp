/*
 * Shows desktop notifications over the session bus, with one remembered entry per contact so that
 * a new message replaces that contact's earlier notification. notify() sends at once or, while a
 * call for the contact is on its way, leaves the text in the entry; answered() stores the id from
 * the service and sends what waited. The service's signals carry just an id, which is traced back
 * to the contact through m_shown. An id of 0 stands for no notification on screen.
 */
#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <algorithm>

#include "app/shown_text.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// Contacts whose notification is remembered (a service may never say closed); past this many, those
// without a call on its way are forgotten and their next message opens a new notification.
constexpr size_t kRemembered = 64;

// Servers may read the body as simple markup; a text from the network is shown as it stands.
QString plainBody(const QString& text) {
  // Shortened before escaping: the limit then counts characters as read, and no entity is cut in
  // half. "<b>" goes out as "&lt;b&gt;".
  QString start = shortened(text, DesktopNotifier::kShownCharacters);
  start.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return start.toHtmlEscaped();
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

bool DesktopNotifier::serviceAvailable() const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The interface can be null without a bus, so it is tested before the question is put to it.
  if (!bus.isConnected() || !bus.interface()) return false;
  // Waits for the bus to answer; a failed query counts as not available.
  return bus.interface()->isServiceRegistered(kService).value();
}

uint DesktopNotifier::shownId(const QString& contact) const {
  const auto it = m_shown.find(contact);
  return it == m_shown.end() ? 0 : it->second.id;
}

void DesktopNotifier::notify(const QString& contact, const QString& sender, const QString& text) {
  if (!m_enabled || !QDBusConnection::sessionBus().isConnected()) return;
  // A contact already remembered adds no entry and needs no clearing. Entries with a call under
  // way stay, since answered() looks them up, so the map can grow past the bound for a while.
  if (m_shown.size() >= kRemembered && m_shown.count(contact) == 0) {
    // Senders past the bound lose only the replacing of their earlier notification.
    std::erase_if(m_shown, [](const auto& entry) { return !entry.second.calling; });
  }
  Shown& shown = m_shown[contact];
  // The id to replace is not known until the service answers, and a second call now would open a
  // second notification. Only the latest text waits: of three quick messages the first is sent,
  // the second is overwritten, and the third follows the answer.
  if (shown.calling) {
    shown.waiting = true;
    shown.sender = sender;
    shown.text = text;
    return;
  }
  send(contact, shown, sender, text);
}

void DesktopNotifier::send(const QString& contact, Shown& shown, const QString& sender, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Subscribed once, before the first notification goes out, so a quick click on it is not missed.
  if (!m_listening) {
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    m_listening = true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.kestrix.Kestrix"));
  // The id given here names the notification to replace; 0 opens a new one. The -1 at the end
  // leaves the display time to the service.
  call << QStringLiteral("Kestrix") << shown.id << QStringLiteral("org.kestrix.Kestrix")
       << shortened(sender, kShownCharacters) << plainBody(text) << QStringList{kDefaultAction, tr("Открыть")} << hints
       << int(-1);
  shown.calling = true;
  // This call carries the newest text, so nothing waits any longer.
  shown.waiting = false;
  shown.sender.clear();
  shown.text.clear();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  // The contact is captured by value and its entry looked up again on the answer. With this object
  // as context, the lambda does not run once the notifier is gone.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, contact] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    answered(contact, reply.isError() ? 0 : reply.value(), reply.isError());
  });
}

void DesktopNotifier::answered(const QString& contact, uint id, bool failed) {
  const auto it = m_shown.find(contact);
  if (it == m_shown.end()) return;
  Shown& shown = it->second;
  shown.calling = false;
  if (failed) {
    // No service (any more): what waited is dropped with the call.
    m_shown.erase(it);
    return;
  }
  // Stored before the waiting text is sent, which then replaces the notification just opened.
  shown.id = id;
  if (shown.waiting) {
    // Copied because send() clears both fields of the entry, and references to them would turn
    // empty with it.
    const QString sender = shown.sender, text = shown.text;
    send(contact, shown, sender, text);
  }
}

// Callers rule out 0 beforehand: several entries can hold it, and the first would be taken for a
// match.
std::map<QString, DesktopNotifier::Shown>::iterator DesktopNotifier::findShown(uint id) {
  return std::find_if(m_shown.begin(), m_shown.end(), [id](const auto& entry) { return entry.second.id == id; });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
  const auto it = id == 0 ? m_shown.end() : findShown(id);
  if (it == m_shown.end() || action != kDefaultAction) return;
  // A copy, as the callback may lead to changes in m_shown that remove the entry.
  const QString contact = it->first;
  if (onActivated) onActivated(contact);
}

// The next message of that contact opens a new notification.
void DesktopNotifier::notificationClosed(uint id, uint) {
  // The entry stays and only its id is reset; ids that belong to no remembered contact are
  // ignored.
  if (const auto it = id == 0 ? m_shown.end() : findShown(id); it != m_shown.end()) it->second.id = 0;
}
