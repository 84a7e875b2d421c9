/*
 * Maps a reported status to a Presence and paints the round mark for it. presenceIcon has drawMark
 * paint at two scales; drawMark takes the disc's look from discOf and adds an inner shape for
 * three of the presences. Nothing is cached, so each call paints anew.
 */
#include "app/presence_icons.h"

#include <QPainter>
#include <QPixmap>

#include "protocol/mrim.h"

namespace {

// Side of the mark in logical units; the coordinates in drawMark assume it, with the centre at (6,
// 6).
constexpr int kSide = 12;

struct Disc {
  QColor outline;
  qreal outlineWidth;
  Qt::PenStyle outlineStyle;
  QBrush fill;
};

Disc discOf(Presence presence) {
  switch (presence) {
    case Presence::Online:
    case Presence::ReadyToChat: return {QColor(0x1b, 0x6e, 0x20), 1, Qt::SolidLine, QColor(0x3c, 0xb0, 0x43)};
    case Presence::Away: return {QColor(0x9a, 0x6a, 0x00), 1, Qt::SolidLine, QColor(0xf2, 0xb7, 0x05)};
    case Presence::DoNotDisturb: return {QColor(0x8e, 0x1b, 0x1b), 1, Qt::SolidLine, QColor(0xd3, 0x2f, 0x2f)};
    case Presence::Invisible: return {QColor(0x60, 0x60, 0x60), 1.2, Qt::DashLine, Qt::NoBrush};
    case Presence::Unknown: return {QColor(0x90, 0x90, 0x90), 1.2, Qt::SolidLine, Qt::white};
    case Presence::Offline: return {QColor(0x70, 0x70, 0x70), 1, Qt::SolidLine, QColor(0xb0, 0xb0, 0xb0)};
    // Connecting takes the look returned after the switch: an unfilled blue ring.
    case Presence::Connecting: break;
  }
  return {QColor(0x20, 0x60, 0xb0), 1.5, Qt::SolidLine, Qt::NoBrush};
}

QPixmap drawMark(Presence presence, int scale) {
  QPixmap pixmap(kSide * scale, kSide * scale);
  // Set before the painter opens, so the same 12-unit coordinates serve both scales: at scale 2
  // the pixmap is 24 by 24 pixels.
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Spans 1.5 to 10.5, so even the widest outline, 1.5 and centred on the edge, reaches only to
  // 0.75 and is not cut off.
  const QRectF disc(1.5, 1.5, kSide - 3, kSide - 3);
  const Disc look = discOf(presence);
  painter.setPen(QPen(look.outline, look.outlineWidth, look.outlineStyle));
  painter.setBrush(look.fill);
  // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: the arc starts
  // at the top and runs over left and bottom to the right, leaving the upper right quarter open.
  if (presence == Presence::Connecting)
    painter.drawArc(disc, 90 * 16, 270 * 16);
  else
    painter.drawEllipse(disc);
  // Besides its colour, a shape inside tells each kind of presence apart.
  switch (presence) {
    case Presence::Away:
      painter.setPen(QPen(QColor(0x5a, 0x3e, 0x00), 1.2));
      painter.drawLine(QPointF(6, 3.5), QPointF(6, 6));
      painter.drawLine(QPointF(6, 6), QPointF(8, 7.5));
      break;
    case Presence::DoNotDisturb:
      painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(3.8, 6), QPointF(8.2, 6));
      break;
    case Presence::ReadyToChat:
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::white);
      for (const qreal x : {3.9, 6.0, 8.1}) painter.drawEllipse(QPointF(x, 6), 0.75, 0.75);
      break;
    default: break;
  }
  return pixmap;
}

}  // namespace

Presence presenceOf(TStatusClient status, std::string_view statusType) {
  switch (status) {
    case OnLine:
      // The status type matters only for OnLine; an empty or unrecognised one gives plain Online.
      if (statusType == mrim::STATUS_TYPE_DND) return Presence::DoNotDisturb;
      if (statusType == mrim::STATUS_TYPE_CHAT) return Presence::ReadyToChat;
      return Presence::Online;
    case Away: return Presence::Away;
    case Invisible: return Presence::Invisible;
    case OffLine: break;
  }
  return Presence::Offline;
}

bool isPresent(Presence presence) {
  switch (presence) {
    case Presence::Online:
    case Presence::Away:
    case Presence::Invisible:
    case Presence::DoNotDisturb:
    case Presence::ReadyToChat: return true;
    case Presence::Unknown:
    case Presence::Offline:
    case Presence::Connecting: break;
  }
  return false;
}

QIcon presenceIcon(Presence presence) {
  QIcon icon;
  icon.addPixmap(drawMark(presence, 1));
  icon.addPixmap(drawMark(presence, 2));
  return icon;
}
