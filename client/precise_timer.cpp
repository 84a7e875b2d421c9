/*
 * Start arms either a timerfd or a fallback QTimer, and both report to Fired, which runs the
 * callback once per arming. FActive is the state they share: it lets an expiry that arrives after
 * Stop be ignored.
 */
#include "client/precise_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <climits>

PreciseTimer::PreciseTimer(std::function<void()> onTimeout) : FOnTimeout(std::move(onTimeout)) {}

PreciseTimer::~PreciseTimer() = default;

bool PreciseTimer::Prepare() {
  // The first call settles which timer is used; later calls just report that choice.
  if (FNotifier || FFallback) return FNotifier != nullptr;
  FTimerFd = platform::UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (FTimerFd.valid()) {
    FNotifier = std::make_unique<QSocketNotifier>(FTimerFd.get(), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
      uint64_t expirations = 0;
      // Reading the count makes the descriptor unreadable again; otherwise the notifier would keep
      // firing.
      if (::read(FTimerFd.get(), &expirations, sizeof expirations) != sizeof expirations) return;
      Fired();
    });
    return true;
  }
  FFallback = std::make_unique<QTimer>();
  FFallback->setSingleShot(true);
  FFallback->setTimerType(Qt::PreciseTimer);
  QObject::connect(FFallback.get(), &QTimer::timeout, [this] { Fired(); });
  return false;
}

void PreciseTimer::Start(int64_t ns) {
  if (ns < 1) ns = 1;  // a zero deadline would disarm a timerfd
  FActive = true;
  if (Prepare()) {
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    ::timerfd_settime(FTimerFd.get(), 0, &due, nullptr);
  } else {
    // Rounds up so the fallback is not early: 1500000 ns becomes 2 ms.
    const int64_t ms = (ns + 999999) / 1000000;
    FFallback->start(static_cast<int>(ms < INT_MAX ? ms : INT_MAX));
  }
}

void PreciseTimer::Stop() {
  FActive = false;
  if (FNotifier) {
    const itimerspec off{};
    ::timerfd_settime(FTimerFd.get(), 0, &off, nullptr);
  } else if (FFallback) {
    FFallback->stop();
  }
}

void PreciseTimer::Fired() {
  if (!FActive) return;  // stopped after it had already fired
  // Cleared before the callback, so that a Start made inside it stays in force.
  FActive = false;
  FOnTimeout();
}
