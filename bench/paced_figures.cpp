#include "bench/paced_figures.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <stdexcept>

#include "bench/payloads.h"
#include "bench/proc_stats.h"
#include "bench/report.h"
#include "bench/session.h"
#include "protocol/mrim.h"

namespace bench {
namespace {

void runLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

void PacedFigures(int idleSeconds) {
  Session s;
  if (!s.SignIn()) throw std::runtime_error("paced: sign-in failed");
  const int gap = s.defaultSendGap;
  s.kestrix.SendGap = gap;
  runLoopFor(2 * gap);  // the login's gap is over: the burst's first packet leaves at once

  Gate arrived;
  std::atomic<Clock::rep> last{0};
  s.server.OnPacket([&](uint32_t type) {
    if (type == mrim::MRIM_CS_MESSAGE && s.server.PacketsOfType(type) == kPacedBurst) {
      last.store(Clock::now().time_since_epoch().count());
      arrived.Open();
    }
  });
  const auto start = Clock::now();
  for (unsigned i = 0; i < kPacedBurst; ++i) s.kestrix.SendMessage(kOutgoingTo, kOutgoingText);
  if (!arrived.Wait(kPacedBurst * gap * 2 + 10000)) throw std::runtime_error("paced: the burst did not arrive");
  s.server.OnPacket(nullptr);
  const double seconds = Seconds(Clock::time_point(Clock::duration(last.load())) - start);
  Print("paced.burst_1000", seconds * 1e3, "ms");
  Print("paced.burst_1000.ratio_to_gaps", seconds / (kPacedBurst * gap / 1000.0), "x");

  // Idle with the default gap and an empty queue: nothing may wake the user-interface thread.
  if (s.kestrix.QueuedPackets() != 0) throw std::runtime_error("paced: packets still queued");
  const auto ui = static_cast<pid_t>(::syscall(SYS_gettid));
  const int64_t before = ContextSwitches(ui);
  const auto idleStart = Clock::now();
  runLoopFor(idleSeconds * 1000);
  const double wall = Seconds(Clock::now() - idleStart);
  const int64_t after = ContextSwitches(ui);
  s.SignOut();
  Print("paced.idle_ui_wakeups", static_cast<double>(after - before) / wall, "/s");
}

}  // namespace bench
