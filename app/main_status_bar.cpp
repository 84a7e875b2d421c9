#include "app/main_status_bar.h"

#include <QToolButton>

#include "app/app_services.h"
#include "app/shown_text.h"
#include "app/status_panel.h"

namespace {

constexpr int kNoticeMs = 8000;

}  // namespace

MainStatusBar::MainStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StatusBar1"));
  setSizeGripEnabled(false);
  const int widths[3] = {300, 150, 0};
  for (int i = 0; i < 3; ++i) {
    m_panels[i] = new StatusPanel(widths[i], this);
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
  insertWidget(2, m_ownStatus);  // after the mail count (panel 1)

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
  m_ownStatus->setToolTip(text);
}

void MainStatusBar::setStatusMenu(QMenu* menu) { m_ownStatus->setMenu(menu); }
