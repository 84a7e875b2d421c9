#include "app/status_panel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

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
  // In fractions of a pixel, as the painting measures it: a rounded width can fall short of it.
  const int advance = qCeil(QFontMetricsF(font()).horizontalAdvance(text()));
  return advance + width() - contentsRect().width() + 2 * kPadding;
}

QSize StatusPanel::sizeHint() const { return {qMax(m_designedWidth, textWidth()), QLabel::sizeHint().height()}; }

QSize StatusPanel::minimumSizeHint() const {
  return {m_designedWidth ? m_designedWidth : 16, QLabel::minimumSizeHint().height()};
}

bool StatusPanel::clipped() const { return shownText() != text(); }

QRect StatusPanel::textRoom() const { return contentsRect().adjusted(kPadding, 0, -kPadding, 0); }

QString StatusPanel::shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, textRoom().width()); }

void StatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = textRoom();
  const QString shown = shownText();
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(room, static_cast<int>(alignment()), shown);
}
