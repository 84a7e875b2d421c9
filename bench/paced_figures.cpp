/*
 * Times paced sending end to end, from calls on the component to packets seen by a scripted
 * server. Each scenario signs a Session in, sets SendGap to the default only after that, and hangs
 * a callback on the server which stamps a time and opens a Gate; the figure is the distance
 * between that stamp and one taken on the sending side. The idle figure instead counts this
 * thread's context switches while its event loop has nothing to send.
 */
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

// Spins a nested event loop, so timers and queued events of this thread still run while the time
// passes; a plain sleep would hold them back.
void runLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

void pacedFigures(int idleSeconds) {
  Session s;
  if (!s.signIn()) throw std::runtime_error("paced: sign-in failed");
  const int gap = s.defaultSendGap;
  s.kestrix.SendGap = gap;
  runLoopFor(2 * gap);  // the login's gap is over: the burst's first packet leaves at once

  Gate arrived;
  // Kept as a raw tick count of Clock, turned back into a time_point for the subtraction below.
  std::atomic<Clock::rep> last{0};
  s.server.onPacket([&](uint32_t type) {
    // The equality holds at a count of 1,000 only, so a later message cannot move the stamp.
    if (type == mrim::MRIM_CS_MESSAGE && s.server.packetsOfType(type) == kPacedBurst) {
      last.store(Clock::now().time_since_epoch().count());
      arrived.open();
    }
  });
  const auto start = Clock::now();
  for (unsigned i = 0; i < kPacedBurst; ++i) s.kestrix.SendMessage(kOutgoingTo, kOutgoingText);
  // Twice the ideal time plus ten seconds: a gap of 50 ms would give 1000 * 50 * 2 + 10000 =
  // 110,000 ms.
  if (!arrived.wait(kPacedBurst * gap * 2 + 10000)) throw std::runtime_error("paced: the burst did not arrive");
  // The callback refers to arrived and last, which are destroyed before s, so it is taken off
  // while they still exist.
  s.server.onPacket(nullptr);
  const double seconds = toSeconds(Clock::time_point(Clock::duration(last.load())) - start);
  print("paced.burst_1000", seconds * 1e3, "ms");
  // A burst whose first packet leaves at once has 999 gaps between its packets, so a result near
  // 0.999 is possible.
  print("paced.burst_1000.ratio_to_gaps", seconds / (kPacedBurst * gap / 1000.0), "x");

  // Idle with the default gap and an empty queue: nothing may wake the user-interface thread.
  if (s.kestrix.QueuedPackets() != 0) throw std::runtime_error("paced: packets still queued");
  // The id of the calling thread, the same one that runs the idle loop below.
  const auto ui = static_cast<pid_t>(::syscall(SYS_gettid));
  const int64_t before = contextSwitches(ui);
  const auto idleStart = Clock::now();
  runLoopFor(idleSeconds * 1000);
  // The loop may end a little late, so the rate is taken over the measured time.
  const double wall = toSeconds(Clock::now() - idleStart);
  const int64_t after = contextSwitches(ui);
  s.signOut();
  print("paced.idle_ui_wakeups", static_cast<double>(after - before) / wall, "/s");
}

void pacedLaneFigures() {
  {
    // A ping queued while a burst of the user's messages waits its turn.
    BenchServer::Script script;
    script.pingPeriodSeconds = 1;
    Session s(script);
    if (!s.signIn()) throw std::runtime_error("paced: sign-in failed");
    s.kestrix.SendGap = s.defaultSendGap;
    Gate pinged;
    std::atomic<Clock::rep> queuedAt{0}, arrivedAt{0};
    s.kestrix.OnPing = [&](TObject*) {
      if (queuedAt.load() == 0) queuedAt.store(Clock::now().time_since_epoch().count());
    };
    s.server.onPacket([&](uint32_t type) {
      // Zero means "not yet" in both stamps: only the first ping to arrive after a queue time was
      // recorded is measured.
      if (type == mrim::MRIM_CS_PING && arrivedAt.load() == 0 && queuedAt.load() != 0) {
        arrivedAt.store(Clock::now().time_since_epoch().count());
        pinged.open();
      }
    });
    for (unsigned i = 0; i < kPingBurst; ++i) s.kestrix.SendMessage(kOutgoingTo, kOutgoingText);
    if (!pinged.wait(20000)) throw std::runtime_error("paced: no ping arrived during the burst");
    s.server.onPacket(nullptr);
    s.kestrix.OnPing = nullptr;
    const double delay = toSeconds(Clock::duration(arrivedAt.load() - queuedAt.load()));
    print("paced.ping_delay_burst", delay / script.pingPeriodSeconds, "x");
    s.signOut();
  }
  {
    // The user's message sent while thousands of receipts wait.
    Session s;
    s.kestrix.SendMessageRecvOk = true;
    if (!s.signIn()) throw std::runtime_error("paced: sign-in failed");
    s.kestrix.SendGap = s.defaultSendGap;
    Gate flooded;
    unsigned messages = 0;
    s.kestrix.OnMessage = [&](TObject*, Cardinal, std::string, std::string, bool) {
      if (++messages == kReceiptFlood) flooded.open();
    };
    s.server.send(messageFlood(kReceiptFlood));
    if (!flooded.wait(20000)) throw std::runtime_error("paced: the flood did not arrive");
    Gate arrived;
    std::atomic<Clock::rep> arrivedAt{0};
    s.server.onPacket([&](uint32_t type) {
      if (type == mrim::MRIM_CS_MESSAGE && arrivedAt.load() == 0) {
        arrivedAt.store(Clock::now().time_since_epoch().count());
        arrived.open();
      }
    });
    // The clock starts once the whole flood is in. At one gap each, 5,000 receipts with a gap of
    // 50 ms would take 250 s, well past the 60 s allowed here.
    const auto start = Clock::now();
    s.kestrix.SendMessage(kOutgoingTo, kOutgoingText);
    if (!arrived.wait(60000)) throw std::runtime_error("paced: the user's message did not arrive");
    s.server.onPacket(nullptr);
    print("paced.user_message_delay_flood",
          toSeconds(Clock::time_point(Clock::duration(arrivedAt.load())) - start) * 1e3, "ms");
    s.kestrix.OnMessage = nullptr;
    s.signOut();
  }
}

}  // namespace bench
