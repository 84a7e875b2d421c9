/*
 * Builds a tinted strip holding one wrapped label and a close button, hidden until there is
 * something to say. showMessage() fills the label and reveals the strip; dismiss(), reached by a
 * direct call or the close button, empties and hides it. A new message replaces the one shown, so
 * nothing queues up.
 */
#include "app/message_bar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

MessageBar::MessageBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("MessageBar"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  QPalette shade = palette();
  shade.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xce));
  shade.setColor(QPalette::WindowText, Qt::black);
  setPalette(shade);
  setAccessibleName(tr("Сообщение"));
  setAccessibleDescription(tr("Важное сообщение о соединении; кнопка «Закрыть» убирает его"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 3, 3, 3);
  m_text = new QLabel(this);
  m_text->setTextFormat(Qt::PlainText);
  m_text->setWordWrap(true);
  m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_close = new QToolButton(this);
  m_close->setAutoRaise(true);
  m_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  m_close->setToolTip(tr("Закрыть"));
  m_close->setAccessibleName(tr("Закрыть"));
  m_close->setAccessibleDescription(tr("Убирает сообщение"));
  row->addWidget(m_text, 1);
  row->addWidget(m_close, 0, Qt::AlignTop);
  connect(m_close, &QToolButton::clicked, this, &MessageBar::dismiss);
  hide();
}

void MessageBar::showMessage(const QString& text) {
  m_text->setText(text);
  m_text->setAccessibleName(text);
  show();
}

void MessageBar::dismiss() {
  m_text->clear();
  hide();
}

// isHidden() looks at the bar's own flag, so the text is reported even while the parent window is
// not on screen yet, where isVisible() would be false.
QString MessageBar::text() const { return isHidden() ? QString() : m_text->text(); }
