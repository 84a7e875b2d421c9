// TimerWindow: a hidden receiver of repeating timers on the user-interface thread.
// SetTimer(id, ms) (re)arms the timer under the caller's identifier; KillTimer(id) stops it.
// Each firing calls the window procedure with WM_TIMER and the identifier as wParam.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>

namespace platform {

inline constexpr unsigned WM_TIMER = 0x0113;

using TWndMethod = std::function<intptr_t(unsigned msg, uintptr_t wParam, intptr_t lParam)>;

// The default window procedure: every message it is given has result 0.
intptr_t DefWindowProc(void* window, unsigned msg, uintptr_t wParam, intptr_t lParam);

class TimerWindow : public QObject {
 public:
  explicit TimerWindow(TWndMethod wndProc);
  ~TimerWindow() override;

  void SetTimer(uintptr_t id, int milliseconds);
  void KillTimer(uintptr_t id);
  bool HasTimer(uintptr_t id) const { return FTimers.count(id) != 0; }
  // Interval of a running timer, or -1.
  int TimerInterval(uintptr_t id) const;
  // Sends a message straight to the window procedure.
  intptr_t Perform(unsigned msg, uintptr_t wParam, intptr_t lParam);

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Armed {
    int qtId;
    int interval;
  };
  TWndMethod FWndProc;
  std::map<uintptr_t, Armed> FTimers;
  std::map<int, uintptr_t> FByQtId;
};

}  // namespace platform
