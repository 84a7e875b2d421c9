#include "app/presence_icons.h"

#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kSide = 12;

QPixmap drawMark(Presence presence, int scale) {
  QPixmap pixmap(kSide * scale, kSide * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF disc(1.5, 1.5, kSide - 3, kSide - 3);
  switch (presence) {
    case Presence::Online:
      painter.setPen(QPen(QColor(0x1b, 0x6e, 0x20), 1));
      painter.setBrush(QColor(0x3c, 0xb0, 0x43));
      painter.drawEllipse(disc);
      break;
    case Presence::Away:
      // A yellow disc with a clock hand: away is told apart by shape as well as colour.
      painter.setPen(QPen(QColor(0x9a, 0x6a, 0x00), 1));
      painter.setBrush(QColor(0xf2, 0xb7, 0x05));
      painter.drawEllipse(disc);
      painter.setPen(QPen(QColor(0x5a, 0x3e, 0x00), 1.2));
      painter.drawLine(QPointF(6, 3.5), QPointF(6, 6));
      painter.drawLine(QPointF(6, 6), QPointF(8, 7.5));
      break;
    case Presence::Invisible:
      painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.2, Qt::DashLine));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(disc);
      break;
    case Presence::Unknown:
      painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 1.2));
      painter.setBrush(Qt::white);
      painter.drawEllipse(disc);
      break;
    case Presence::Offline:
      painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
      painter.setBrush(QColor(0xb0, 0xb0, 0xb0));
      painter.drawEllipse(disc);
      break;
    case Presence::Connecting:
      painter.setPen(QPen(QColor(0x20, 0x60, 0xb0), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawArc(disc, 90 * 16, 270 * 16);
      break;
  }
  return pixmap;
}

}  // namespace

QIcon presenceIcon(Presence presence) {
  QIcon icon;
  icon.addPixmap(drawMark(presence, 1));
  icon.addPixmap(drawMark(presence, 2));
  return icon;
}
