/*
 * Lays out the status bar and decides what its panels show. Text for a panel passes through
 * showInPanel, which shortens it separately for the line and the tool tip. Panel 0 has two
 * sources: its own text, kept in m_panel0Text, and notices, which overwrite only what is
 * displayed, so the own text can come back when the timer fires or endNotice is called. The
 * own-status button's tool tip is likewise put together from two stored strings that different
 * setters change.
 */
#include "app/main_status_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "app/app_services.h"
#include "app/shown_text.h"
#include "app/status_panel.h"

namespace {

constexpr int kNoticeMs = 8000;

// Draws in a 12 by 12 coordinate system whatever the scale: with scale 2 the pixmap has 24 by 24
// device pixels, and the device pixel ratio makes the painter double each coordinate.
QPixmap drawPadlock(int scale) {
  constexpr int kSide = 12;
  QPixmap pixmap(kSide * scale, kSide * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x4a, 0x4a, 0x4a), 1.4));
  painter.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(3.5, 6);
  shackle.lineTo(3.5, 4);
  // Starts at the left end of the circle (180 degrees) and sweeps clockwise over the top to the
  // right end.
  shackle.arcTo(QRectF(3.5, 1, 5, 5), 180, -180);
  shackle.lineTo(8.5, 6);
  painter.drawPath(shackle);
  painter.setPen(QPen(QColor(0x7a, 0x5a, 0x00), 1));
  painter.setBrush(QColor(0xe0, 0xb0, 0x20));
  // Drawn after the shackle, so the body covers its lower ends, which reach to 6 while the body
  // starts at 5.5.
  painter.drawRoundedRect(QRectF(2, 5.5, 8, 6), 1, 1);
  return pixmap;
}

}  // namespace

MainStatusBar::MainStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StatusBar1"));
  setSizeGripEnabled(false);
  const int widths[3] = {300, 150, 0};
  for (int i = 0; i < 3; ++i) {
    m_panels[i] = new StatusPanel(widths[i], this);
    // Width 0 marks the panel that stretches: panel 2 takes the room the others leave.
    addWidget(m_panels[i], widths[i] ? 0 : 1);
  }
  const QString panelNames[] = {tr("Сообщения"), tr("Статус и почта"), tr("Собеседник")};
  for (int i = 0; i < 3; ++i) m_panels[i]->setAccessibleName(panelNames[i]);
  m_panels[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_panels[2]->setLayoutDirection(Qt::LeftToRight);

  m_ownStatus = new QToolButton(this);
  m_ownStatus->setObjectName(QStringLiteral("OwnStatus"));
  m_ownStatus->setAutoRaise(true);
  m_ownStatus->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_ownStatus->setIconSize(QSize(12, 12));
  m_ownStatus->setPopupMode(QToolButton::InstantPopup);
  m_ownStatus->setFocusPolicy(Qt::NoFocus);
  // Inserting at 2 and then at 3 pushes the last panel to the right: panel 0, panel 1, own status,
  // padlock, panel 2.
  insertWidget(2, m_ownStatus);  // after the mail count (panel 1)
  m_padlock = new QToolButton(this);
  m_padlock->setObjectName(QStringLiteral("Padlock"));
  QIcon padlockIcon(drawPadlock(1));
  padlockIcon.addPixmap(drawPadlock(2));
  m_padlock->setIcon(padlockIcon);
  m_padlock->setIconSize(QSize(12, 12));
  m_padlock->setAutoRaise(true);
  m_padlock->setFocusPolicy(Qt::NoFocus);
  m_padlock->setAccessibleName(tr("Шифрование"));
  m_padlock->hide();
  insertWidget(3, m_padlock);

  m_noticeTimer.setSingleShot(true);
  connect(&m_noticeTimer, &QTimer::timeout, this, [this] { showInPanel(0, m_panel0Text); });
}

QString MainStatusBar::panelText(int index) const { return m_panels[index]->text(); }

void MainStatusBar::setPanelText(int index, const QString& text) {
  if (index == 0) {
    m_panel0Text = text;
    m_noticeTimer.stop();
  }
  showInPanel(index, text);
}

void MainStatusBar::showInPanel(int index, const QString& text) {
  m_panels[index]->setText(shortened(text, kLineTextChars));
  m_panels[index]->setToolTip(plainToolTip(shortened(text, kToolTipChars)));
}

void MainStatusBar::endNotice() {
  m_noticeTimer.stop();
  showInPanel(0, m_panel0Text);
}

// Leaves m_panel0Text alone. An untimed notice stays until the panel's text is set or endNotice is
// called; stopping the timer keeps an earlier timed notice from ending it too soon.
void MainStatusBar::showNotice(const QString& text, bool timed) {
  showInPanel(0, text);
  if (timed)
    m_noticeTimer.start(kNoticeMs);
  else
    m_noticeTimer.stop();
}

void MainStatusBar::setOwnStatus(const QIcon& icon, const QString& text) {
  m_ownStatus->setIcon(icon);
  m_ownStatus->setText(text);
  m_ownStatusText = text;
  refreshOwnStatusTip();
}

void MainStatusBar::setEncryption(bool encrypted, const QString& summary, const QString& details) {
  m_encryptionSummary = summary;
  m_padlock->setVisible(encrypted);
  m_padlock->setToolTip(plainToolTip(details));
  m_padlock->setAccessibleDescription(details);
  refreshOwnStatusTip();
}

// Both setters come here, so it does not matter whether the status or the encryption is set first.
void MainStatusBar::refreshOwnStatusTip() {
  m_ownStatus->setToolTip(m_encryptionSummary.isEmpty() ? m_ownStatusText
                                                        : m_ownStatusText + QLatin1Char('\n') + m_encryptionSummary);
}

void MainStatusBar::setStatusMenu(QMenu* menu) { m_ownStatus->setMenu(menu); }
