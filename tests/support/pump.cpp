#include "tests/support/pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace testsupport {
namespace {
// Waits for the next event, but never longer than about a millisecond: conditions such as "the
// server has received n bytes" post no event of their own. The loop thus yields the CPU instead of
// spinning, and still sees a condition turn true at once.
void pumpOnce() {
  QTimer tick;
  tick.setSingleShot(true);
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(1);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
}  // namespace

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pumpOnce();
  }
  return true;
}

void pumpFor(int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) pumpOnce();
}

}  // namespace testsupport
