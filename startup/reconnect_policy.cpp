/*
 * Two single-shot timers carry a wait: one ends it and hands the stored status to the start
 * callback, the other is armed again by tick() to report the seconds left. sessionEnded() works
 * out the length, sets the deadline and starts the first timer before it calls the listeners.
 * Cancelling goes through cancelWait(), which stops both timers but leaves the count of ends, so a
 * cancelled wait does not shorten the next one.
 */
#include "startup/reconnect_policy.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

#include "client/logging.h"
#include "startup/startup.h"

namespace startup {

ReconnectPolicy::ReconnectPolicy(Start start, Schedule schedule, Random random, Clock clock)
    : m_start(std::move(start)), m_schedule(schedule), m_random(std::move(random)), m_clock(std::move(clock)) {
  if (!m_random) m_random = [] { return QRandomGenerator::global()->generateDouble(); };
  if (!m_clock) m_clock = [] { return QDeadlineTimer::current().deadline(); };
  m_attempt.setSingleShot(true);
  m_attempt.setTimerType(Qt::PreciseTimer);
  QObject::connect(&m_attempt, &QTimer::timeout, [this] {
    m_countdown.stop();
    if (!m_blocked && m_start) {
      qCInfo(lcSession) << "reconnecting after" << m_currentWait.count() << "ms";
      m_start(m_status);
    }
  });
  m_countdown.setSingleShot(true);
  QObject::connect(&m_countdown, &QTimer::timeout, [this] { tick(); });
}

ReconnectPolicy::Milliseconds ReconnectPolicy::waitFor(int endsInARow, double u, const Schedule& schedule) {
  Milliseconds base = schedule.first;
  // Doubling stops once the longest wait is reached, so a high count cannot overflow. With the
  // defaults, 3 ends give 8000 ms, and 9 give 512000, cut to 300000 below.
  for (int i = 0; i < endsInARow && base < schedule.longest; ++i) base *= 2;
  base = std::min(base, schedule.longest);
  // With a jitter of 0.2, a draw of 0 gives the factor 0.8, 0.5 gives 1.0 and 1 gives 1.2.
  const double factor = 1.0 + schedule.jitter * (2.0 * std::clamp(u, 0.0, 1.0) - 1.0);
  const auto wait = Milliseconds(std::llround(static_cast<double>(base.count()) * factor));
  const auto shortest =
      Milliseconds(std::llround(static_cast<double>(schedule.first.count()) * (1.0 - schedule.jitter)));
  // std::clamp needs its lower bound not above the upper one, hence the inner min for a schedule
  // whose first wait exceeds the longest.
  return std::clamp(wait, std::min(shortest, schedule.longest), schedule.longest);
}

void ReconnectPolicy::chooseStatus(TStatusClient status) {
  if (status == OffLine) {
    userEndedSession();
    return;
  }
  m_status = status;
  m_blocked = false;
}

void ReconnectPolicy::userEndedSession() {
  m_blocked = true;
  cancelWait();
}

void ReconnectPolicy::userStartedSession() {
  m_blocked = false;
  cancelWait();
}

void ReconnectPolicy::sessionStarting() { cancelWait(); }

void ReconnectPolicy::signedIn() {
  m_signedInAt = m_clock();
  cancelWait();
}

void ReconnectPolicy::sessionEnded() {
  // This runs before the blocked check, so a long session resets the count even when no wait
  // follows.
  if (m_signedInAt && m_clock() - *m_signedInAt >= m_schedule.stableAfter.count()) m_endsInARow = 0;
  // Cleared so that a next attempt failing before its login is not measured from this session's
  // sign-in.
  m_signedInAt.reset();
  if (m_blocked || waiting()) return;
  m_currentWait = waitFor(m_endsInARow, m_random(), m_schedule);
  m_endsInARow = std::min(m_endsInARow + 1, 30);
  m_deadline = QDeadlineTimer(m_currentWait);
  m_attempt.start(m_currentWait);
  qCInfo(lcSession) << "session ended; next attempt in" << m_currentWait.count() << "ms (ends in a row:" << m_endsInARow
                    << ")";
  if (onWait) onWait(m_currentWait);
  if (onCountdown) tick();
}

void ReconnectPolicy::loginRejected() { userEndedSession(); }

void ReconnectPolicy::loggedOut() { userEndedSession(); }

int ReconnectPolicy::secondsLeft() const {
  if (!waiting()) return 0;
  const qint64 left = std::max<qint64>(m_deadline.remainingTime(), 0);
  // Rounding up: 1 ms and 1000 ms left both give 1, and 1001 ms gives 2.
  return static_cast<int>((left + 999) / 1000);
}

void ReconnectPolicy::tick() {
  if (!waiting()) return;
  if (onCountdown) onCountdown(secondsLeft());
  // The next call when the seconds left go down by one.
  const qint64 left = std::max<qint64>(m_deadline.remainingTime(), 0);
  const qint64 toNextSecond = left % 1000;
  // With 2300 ms left the listener got 3, and the timer fires in 300 ms to report 2. In the last
  // second nothing is armed, because the attempt timer ends the wait.
  if (left > 1000) m_countdown.start(static_cast<int>(toNextSecond == 0 ? 1000 : toNextSecond));
}

void ReconnectPolicy::cancelWait() {
  m_attempt.stop();
  m_countdown.stop();
}

void restartSession(TKestrix& kestrix, TStatusClient status) {
  if (kestrix.Connected()) return;
  setStatusKeepingType(kestrix, status);
  kestrix.RequestHost();
}

}  // namespace startup
