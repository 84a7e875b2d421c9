// A single-shot timer of the user-interface thread with a nanosecond deadline: a timerfd watched by
// the event loop, so it fires when due and not up to a millisecond later, as a millisecond timer of
// the loop may. Nothing is armed, and nothing wakes, while it is stopped. Falls back to a QTimer
// (rounded up to whole milliseconds) when no timerfd can be had.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/unique_fd.h"

class QSocketNotifier;
class QTimer;

class PreciseTimer {
 public:
  explicit PreciseTimer(std::function<void()> onTimeout);
  ~PreciseTimer();
  PreciseTimer(const PreciseTimer&) = delete;
  PreciseTimer& operator=(const PreciseTimer&) = delete;

  // (Re)arms the timer to fire once, `ns` nanoseconds from now (0: at the next turn of the loop).
  void Start(int64_t ns);
  void Stop();
  bool IsActive() const { return FActive; }

 private:
  bool Prepare();
  void Fired();

  std::function<void()> FOnTimeout;
  platform::UniqueFd FTimerFd;  // made at the first Start
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::unique_ptr<QTimer> FFallback;
  bool FActive = false;
};
