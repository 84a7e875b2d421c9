#include "startup/reconnect_policy.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

#include "client/logging.h"

namespace startup {

ReconnectPolicy::ReconnectPolicy(Start start, Schedule schedule, Random random, Clock clock)
    : start_(std::move(start)), schedule_(schedule), random_(std::move(random)), clock_(std::move(clock)) {
  if (!random_) random_ = [] { return QRandomGenerator::global()->generateDouble(); };
  if (!clock_) clock_ = [] { return QDeadlineTimer::current().deadline(); };
  attempt_.setSingleShot(true);
  attempt_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&attempt_, &QTimer::timeout, [this] {
    countdown_.stop();
    if (!blocked_ && start_) {
      qCInfo(lcSession) << "reconnecting after" << currentWait_.count() << "ms";
      start_(status_);
    }
  });
  countdown_.setSingleShot(true);
  QObject::connect(&countdown_, &QTimer::timeout, [this] { tick(); });
}

ReconnectPolicy::Milliseconds ReconnectPolicy::waitFor(int endsInARow, double u, const Schedule& schedule) {
  Milliseconds base = schedule.first;
  for (int i = 0; i < endsInARow && base < schedule.longest; ++i) base *= 2;
  base = std::min(base, schedule.longest);
  const double factor = 1.0 + schedule.jitter * (2.0 * std::clamp(u, 0.0, 1.0) - 1.0);
  const auto wait = Milliseconds(std::llround(static_cast<double>(base.count()) * factor));
  const auto shortest =
      Milliseconds(std::llround(static_cast<double>(schedule.first.count()) * (1.0 - schedule.jitter)));
  return std::clamp(wait, std::min(shortest, schedule.longest), schedule.longest);
}

void ReconnectPolicy::chooseStatus(TStatusClient status) {
  if (status == OffLine) {
    userEndedSession();
    return;
  }
  status_ = status;
  blocked_ = false;
}

void ReconnectPolicy::userEndedSession() {
  blocked_ = true;
  cancelWait();
}

void ReconnectPolicy::userStartedSession() {
  blocked_ = false;
  cancelWait();
}

void ReconnectPolicy::sessionStarting() { cancelWait(); }

void ReconnectPolicy::signedIn() {
  signedInAt_ = clock_();
  cancelWait();
}

void ReconnectPolicy::sessionEnded() {
  if (signedInAt_ && clock_() - *signedInAt_ >= schedule_.stableAfter.count()) endsInARow_ = 0;
  signedInAt_.reset();
  if (blocked_ || waiting()) return;
  currentWait_ = waitFor(endsInARow_, random_(), schedule_);
  endsInARow_ = std::min(endsInARow_ + 1, 30);
  deadline_ = QDeadlineTimer(currentWait_);
  attempt_.start(currentWait_);
  qCInfo(lcSession) << "session ended; next attempt in" << currentWait_.count() << "ms (ends in a row:" << endsInARow_
                    << ")";
  if (onWait) onWait(currentWait_);
  if (onCountdown) tick();
}

void ReconnectPolicy::loginRejected() { userEndedSession(); }

void ReconnectPolicy::loggedOut() { userEndedSession(); }

int ReconnectPolicy::secondsLeft() const {
  if (!waiting()) return 0;
  const qint64 left = std::max<qint64>(deadline_.remainingTime(), 0);
  return static_cast<int>((left + 999) / 1000);
}

void ReconnectPolicy::tick() {
  if (!waiting()) return;
  if (onCountdown) onCountdown(secondsLeft());
  // The next call when the seconds left go down by one.
  const qint64 left = std::max<qint64>(deadline_.remainingTime(), 0);
  const qint64 toNextSecond = left % 1000;
  if (left > 1000) countdown_.start(static_cast<int>(toNextSecond == 0 ? 1000 : toNextSecond));
}

void ReconnectPolicy::cancelWait() {
  attempt_.stop();
  countdown_.stop();
}

void restartSession(TKestrix& kestrix, TStatusClient status) {
  if (kestrix.Connected()) return;
  kestrix.SetStatus(status);
  kestrix.RequestHost();
}

}  // namespace startup
