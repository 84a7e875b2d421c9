/*
 * Runs repeating Qt timers under identifiers chosen by the caller. One map leads from identifier
 * to Qt timer and the other back, so a firing can become a WM_TIMER message; arming and stopping
 * must update both.
 */
#include "platform/timer_window.h"

#include <QTimerEvent>

namespace platform {

intptr_t DefWindowProc(void*, unsigned, uintptr_t, intptr_t) { return 0; }

TimerWindow::TimerWindow(TWndMethod wndProc) : FWndProc(std::move(wndProc)) {}

TimerWindow::~TimerWindow() {
  for (const auto& [id, armed] : FTimers) killTimer(armed.qtId);
}

void TimerWindow::SetTimer(uintptr_t id, int milliseconds) {
  // Stopping the old timer first keeps one Qt timer per identifier.
  KillTimer(id);
  const int qtId = startTimer(milliseconds < 0 ? 0 : milliseconds, Qt::PreciseTimer);
  if (qtId == 0) return;
  FTimers[id] = Armed{qtId, milliseconds};
  FByQtId[qtId] = id;
}

void TimerWindow::KillTimer(uintptr_t id) {
  auto it = FTimers.find(id);
  if (it == FTimers.end()) return;
  killTimer(it->second.qtId);
  FByQtId.erase(it->second.qtId);
  FTimers.erase(it);
}

int TimerWindow::TimerInterval(uintptr_t id) const {
  auto it = FTimers.find(id);
  return it == FTimers.end() ? -1 : it->second.interval;
}

intptr_t TimerWindow::Perform(unsigned msg, uintptr_t wParam, intptr_t lParam) {
  return FWndProc ? FWndProc(msg, wParam, lParam) : DefWindowProc(this, msg, wParam, lParam);
}

void TimerWindow::timerEvent(QTimerEvent* event) {
  auto it = FByQtId.find(event->timerId());
  if (it == FByQtId.end()) return;
  // The iterator is not used after this call, so the window procedure may stop or rearm this same
  // timer.
  Perform(WM_TIMER, it->second, 0);
}

}  // namespace platform
