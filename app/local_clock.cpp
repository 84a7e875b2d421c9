#include "app/local_clock.h"

#include <QDateTime>
#include <cstdlib>
#include <string>

QTime localTimeNow() {
  // Only the user-interface thread stamps messages.
  static qint64 offsetMinute = -1;
  static qint64 offsetMs = 0;
  static std::string offsetZone;
  constexpr qint64 kMinute = 60 * 1000;
  constexpr qint64 kDay = 24 * 60 * kMinute;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const char* zone = std::getenv("TZ");
  if (!zone) zone = "";
  if (now / kMinute != offsetMinute || offsetZone != zone) {
    offsetMinute = now / kMinute;
    offsetZone = zone;
    offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc()) * 1000;
  }
  const qint64 local = ((now + offsetMs) % kDay + kDay) % kDay;
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(local));
}
