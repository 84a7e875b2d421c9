/*
 * Adds a cached zone offset to the system's UTC milliseconds and splits the sum into a local time
 * of day and a date by arithmetic alone.
 */
#include "app/local_clock.h"

#include <QDateTime>
#include <cstdlib>
#include <string>

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kDay = 24 * 60 * kMinute;
constexpr qint64 kJulianDayOfEpoch = 2440588;  // 1 January 1970

// Milliseconds since the epoch in local time.
qint64 localMSecsNow() {
  // Only the user-interface thread stamps messages.
  static qint64 offsetMinute = -1;
  static qint64 offsetMs = 0;
  static std::string offsetZone;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const char* zone = std::getenv("TZ");
  if (!zone) zone = "";
  if (now / kMinute != offsetMinute || offsetZone != zone) {
    offsetMinute = now / kMinute;
    offsetZone = zone;
    offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc()) * 1000;
  }
  return now + offsetMs;
}

}  // namespace

QTime localTimeNow() {
  // The added day keeps the remainder from being negative before 1970.
  const qint64 local = (localMSecsNow() % kDay + kDay) % kDay;
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(local));
}

QDate localDateNow() {
  const qint64 local = localMSecsNow();
  // Rounds down, also before 1970: -1 ms gives (-1 - 86400000 + 1) / 86400000 = -1, the day before
  // the epoch, where plain division gives 0.
  const qint64 days = local >= 0 ? local / kDay : (local - kDay + 1) / kDay;
  return QDate::fromJulianDay(kJulianDayOfEpoch + days);
}
