#include "app/status_panel.h"

#include <QPainter>

namespace {

constexpr int kPadding = 2;  // between the frame and the text, on each side

}  // namespace

StatusPanel::StatusPanel(int designedWidth, QWidget* parent) : QLabel(parent), m_designedWidth(designedWidth) {
  setTextFormat(Qt::PlainText);
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Sunken);
  // The last panel takes the rest of the bar: its own wish must not squeeze the others.
  setSizePolicy(designedWidth ? QSizePolicy::Preferred : QSizePolicy::Ignored, QSizePolicy::Preferred);
}

int StatusPanel::textWidth() const {
  return fontMetrics().horizontalAdvance(text()) + width() - contentsRect().width() + 2 * kPadding;
}

QSize StatusPanel::sizeHint() const { return {qMax(m_designedWidth, textWidth()), QLabel::sizeHint().height()}; }

QSize StatusPanel::minimumSizeHint() const {
  return {m_designedWidth ? m_designedWidth : 16, QLabel::minimumSizeHint().height()};
}

bool StatusPanel::clipped() const {
  return fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * kPadding;
}

void StatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = contentsRect().adjusted(kPadding, 0, -kPadding, 0);
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(room, static_cast<int>(alignment()), shown);
}
