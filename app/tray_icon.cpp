/*
 * Keeps a tray icon in step with the window, the own status and the unread count, and can turn
 * closing the window into hiding it. The setters and the window's events change fields and then
 * call refresh(), which rebuilds the picture, tool tip and menu caption from them. An event filter
 * on the window sees Close before the window does and decides there whether to swallow it.
 */
#include "app/tray_icon.h"

#include <QAction>
#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <utility>

#include "app/app_services.h"

namespace {

// The sizes panels ask for (16 to 24 on most, 32 to 64 at higher scales); each is drawn, not scaled.
constexpr int kSides[] = {16, 22, 24, 32, 48, 64};
constexpr int kMostShownUnread = 99;

void drawUnreadBadge(QPainter& painter, int side, int unread) {
  const QString text =
      unread > kMostShownUnread ? QStringLiteral("%1+").arg(kMostShownUnread) : QString::number(unread);
  const qreal height = side * 0.56;
  // One digit gives a circle, and each further character widens it by 0.35 of the height: at side
  // 32 the height is 17.92, so "5" is 17.92 wide and "99+" is 30.46.
  const qreal width = qMin<qreal>(side, height + (text.size() - 1) * height * 0.35);
  const QRectF badge(side - width, 0, width, height);
  painter.setPen(QPen(Qt::white, qMax(1.0, side / 24.0)));
  painter.setBrush(QColor(0xd3, 0x2f, 0x2f));
  painter.drawRoundedRect(badge, height / 2, height / 2);
  QFont font = painter.font();
  font.setBold(true);
  // Three characters get a smaller share of the height to fit. The floor matters at small sizes:
  // "99+" at side 16 would come to 5 pixels and is raised to 6.
  font.setPixelSize(qMax(6, qRound(height * (text.size() > 2 ? 0.55 : 0.72))));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(badge, Qt::AlignCenter, text);
}

// The window's icon with the own status in its lower right corner (on a white disc, so that it stands
// out on light and dark panels alike) and the unread count in its upper right.
QPixmap trayPixmap(const QIcon& base, Presence presence, int unread, int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  base.paint(&painter, QRect(0, 0, side, side));
  const qreal mark = side * 0.5;
  const QRectF markArea(side - mark, side - mark, mark, mark);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(markArea);
  // Leaves a white ring around the status. Integer division gives 0 at side 16, so the minimum
  // keeps one pixel there; side 64 gets 2.
  const int inset = qMax(1, side / 32);
  presenceIcon(presence).paint(&painter, markArea.toRect().adjusted(inset, inset, -inset, -inset));
  // Drawn last because the badge, 0.56 of the side high, reaches slightly into the status mark's
  // lower half and must stay readable there.
  if (unread > 0) drawUnreadBadge(painter, side, unread);
  return pixmap;
}

}  // namespace

TrayIcon::TrayIcon(QWidget& window, const QList<QAction*>& statusActions, QAction* quitAction, bool closeToTray)
    : m_window(window), m_closeToTray(closeToTray) {
  m_menu.setObjectName(QStringLiteral("TrayMenu"));
  m_menu.setAccessibleName(tr("Меню значка в области уведомлений"));
  m_menu.addActions(statusActions);
  m_menu.addSeparator();
  m_showHide = m_menu.addAction(tr("Скрыть"));
  m_showHide->setObjectName(QStringLiteral("TrayShowHide"));
  connect(m_showHide, &QAction::triggered, this, [this] {
    if (windowShown())
      hideWindow();
    else
      showWindow();
  });
  m_menu.addSeparator();
  m_menu.addAction(quitAction);
  // Brings the show/hide caption up to date just before the menu is seen.
  connect(&m_menu, &QMenu::aboutToShow, this, [this] { refresh(); });

  m_icon.setContextMenu(&m_menu);
  connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Other reasons, such as the request for the context menu, are not taken as a wish to open the
    // window.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) activate();
  });
  m_window.installEventFilter(this);
  // Runs before the icon is shown, so that it already has a picture and tool tip when it appears.
  refresh();
  showIconWhereTrayExists();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setOwnStatus(Presence presence, const QString& text) {
  // An unchanged status returns early, as refresh() draws the picture anew at six sizes.
  if (presence == m_presence && text == m_statusText) return;
  m_presence = presence;
  m_statusText = text;
  refresh();
}

void TrayIcon::setUnread(int count, const QString& contact) {
  // Stored before the early return: the contact can change while the count stays the same, and
  // activate() needs the current one.
  m_waitingContact = count > 0 ? contact : QString();
  if (count == m_unread) return;
  m_unread = count;
  refresh();
}

void TrayIcon::activate() {
  // A copy: opening the conversation reads it, which changes what is waiting.
  const QString contact = m_waitingContact;
  if (!contact.isEmpty() && openConversation)
    openConversation(contact);
  else
    showWindow();
}

// Asked anew at each call, since a panel can come or go while the program runs; an unset
// trayAvailable counts as no tray.
bool TrayIcon::closesToTray() const { return m_closeToTray && trayAvailable && trayAvailable(); }

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &m_window) return false;
  switch (event->type()) {
    case QEvent::Close:
      showIconWhereTrayExists();  // a panel started after the program
      // Leaving the switch here returns false, so the window handles the close itself.
      if (m_quitting || !closesToTray()) break;
      // Ignoring the event tells Qt the close was declined, and returning true keeps it from the
      // window's own handler.
      event->ignore();
      hideWindow();
      return true;
    case QEvent::Show:
      // The flag is cleared as it is read, so a further Show without another hideWindow() emits
      // nothing.
      if (std::exchange(m_holdsWindow, false)) emit windowRestored();
      refresh();
      break;
    case QEvent::Hide:
    case QEvent::WindowStateChange: refresh(); break;
    default: break;
  }
  return false;
}

void TrayIcon::refresh() {
  m_toolTip = appTitle();
  if (!m_statusText.isEmpty()) m_toolTip += QStringLiteral(" — ") + m_statusText;
  if (m_unread > 0) m_toolTip += QLatin1Char('\n') + tr("Непрочитанных сообщений: %1").arg(m_unread);
  QIcon picture;
  const QIcon base = m_window.windowIcon();
  for (const int side : kSides) picture.addPixmap(trayPixmap(base, m_presence, m_unread, side));
  m_picture = picture;
  m_icon.setIcon(m_picture);
  m_icon.setToolTip(m_toolTip);
  m_showHide->setText(windowShown() ? tr("Скрыть") : tr("Показать"));
}

bool TrayIcon::windowShown() const { return m_window.isVisible() && !m_window.isMinimized(); }

void TrayIcon::showWindow() {
  // show() alone would leave a minimized window minimized.
  if (m_window.isMinimized())
    m_window.showNormal();
  else
    m_window.show();
  m_window.raise();
  m_window.activateWindow();
}

void TrayIcon::hideWindow() {
  m_window.hide();
  // Set after hiding, and read by the next Show event in eventFilter().
  m_holdsWindow = true;
  refresh();
  // Once a run: where the program went, and how to leave it.
  if (m_icon.isVisible() && !std::exchange(m_toldAboutTray, true))
    m_icon.showMessage(
        appTitle(), tr("Программа работает дальше в области уведомлений. Выйти из неё — «Выход» в меню этого значка."),
        m_picture, 5000);
}

void TrayIcon::showIconWhereTrayExists() {
  // Can be called repeatedly: an icon already visible is left alone, and without a tray a later
  // call tries again.
  if (!m_icon.isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) m_icon.show();
}
