/*
 * Times a client component and a local server working in one process, and prints the results as
 * rates, times and ratios. A typical figure signs in, installs a handler that stamps the clock and
 * opens a Gate, starts the traffic, and waits on the Gate while the event loop delivers the
 * callbacks. Incoming traffic is timed from the server's lastSendStart, outgoing messages and
 * sign-ins from a local start. Handlers refer to local variables of the figure, so they have to be
 * replaced or removed before the event loop can run without those variables. A timeout or an
 * incomplete result throws instead of yielding a figure.
 */
#include "bench/component_figures.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QTimer>
#include <stdexcept>

#include "bench/floors.h"
#include "bench/payloads.h"
#include "bench/proc_stats.h"
#include "bench/report.h"
#include "bench/session.h"
#include "protocol/mrim.h"

namespace bench {
namespace {

// Waits (running the event loop) until the server has counted `count` packets of a type, and gives
// the moment the last one was counted.
Clock::time_point waitForServerPackets(BenchServer& server, uint32_t type, uint64_t count, int timeoutMs) {
  Gate gate;
  std::atomic<Clock::rep> last{0};
  const auto check = [&] {
    // The open gate keeps the first moment at which the count was reached; later packets do not
    // move it. The time is stored before the gate opens, so a waiter that gets through finds it
    // set.
    if (server.packetsOfType(type) >= count && !gate.isOpen()) {
      last.store(Clock::now().time_since_epoch().count());
      gate.open();
    }
  };
  server.onPacket([&](uint32_t got) {
    if (got == type) check();
  });
  // The last packet may have arrived before the callback was set.
  check();
  const bool ok = gate.wait(timeoutMs);
  // The callback refers to `gate` and `last`, so it is removed before this function leaves in
  // either way. That is why the wait's result is kept and tested only afterwards.
  server.onPacket(nullptr);
  if (!ok) throw std::runtime_error("server did not receive every packet in time");
  return Clock::time_point(Clock::duration(last.load()));
}

double floodOnce(const Bytes& flood, uint32_t count, bool receipts, bool v116 = false) {
  Session s;
  if (v116) {
    // Both settings are made before sign-in, so the session is opened with them.
    s.kestrix.ProtocolVersion = 16;
    s.kestrix.UTF8Text = true;
  }
  if (!s.signIn()) throw std::runtime_error("flood: sign-in failed");
  s.kestrix.SendMessageRecvOk = receipts;
  uint32_t seen = 0;
  Clock::time_point end;
  Gate done;
  s.kestrix.OnMessage = [&](TObject*, Cardinal, std::string, std::string, bool) {
    // The count is matched exactly, so the end is stamped once, inside the handler of the last
    // message, and excludes the time the waiting code needs to wake up.
    if (++seen == count) {
      end = Clock::now();
      done.open();
    }
  };
  // Sends a copy, so the caller's bytes can serve the next run.
  s.server.send(Bytes(flood));
  if (!done.wait(120000)) throw std::runtime_error("flood: not every message arrived");
  const double seconds = toSeconds(end - s.server.lastSendStart());
  // The time is already taken, so waiting for the receipts is not part of it. The wait keeps the
  // session open until the server has counted one receipt for each message, and fails the run if
  // some are missing.
  if (receipts) waitForServerPackets(s.server, mrim::MRIM_CS_MESSAGE_RECV, count, 120000);
  s.kestrix.OnMessage = nullptr;
  s.signOut();
  return seconds;
}

}  // namespace

double floodSeconds(const Bytes& flood, uint32_t count) { return floodOnce(flood, count, false); }

void floodFigures(int runs) {
  const Bytes flood = messageFlood(kFloodCount);
  const Bytes wideFlood = messageFlood(kFloodCount, true);
  const FloorTimes floors = measureFloors(flood, Walk::Message, runs);
  std::vector<double> plain, receipts, wide;
  // The three variants alternate within each round, so a slow spell of the machine tends to touch
  // all of them rather than one.
  for (int i = 0; i < runs; ++i) {
    plain.push_back(floodOnce(flood, kFloodCount, false));
    receipts.push_back(floodOnce(flood, kFloodCount, true));
    wide.push_back(floodOnce(wideFlood, kFloodCount, false, true));
  }
  const double t = median(plain), tr = median(receipts);
  // The samples are seconds per flood: a median of 0.5 s for 100,000 messages prints as 200,000
  // msg/s. The ratios to the floors divide times instead, so above 1 means slower than the floor.
  print("flood.rate", kFloodCount / t, "msg/s");
  // The same flood read by a 1.16 session with UTF-8 texts, as a rate relative to 1.13.
  print("flood.v116_ratio", t / median(wide), "x");
  print("flood.floor_per_packet", kFloodCount / floors.perPacket, "msg/s");
  print("flood.floor_bulk", kFloodCount / floors.bulk, "msg/s");
  printRatios("flood", t, floors.perPacket, floors.bulk);
  print("flood_receipts.rate", kFloodCount / tr, "msg/s");
  print("flood_receipts.floor_send", kFloodCount / floors.send, "msg/s");
  printRatios("flood_receipts", tr, floors.perPacket, floors.bulk);
  print("flood_receipts.ratio_to_send_floor", tr / floors.send, "x");
}

void contactListFigures(int runs) {
  const Bytes list = contactList(kGroups, kContacts);
  const FloorTimes floors = measureFloors(list, Walk::ContactList, runs);
  // One session serves all the runs: the server sends the whole list again each time, and sign-in
  // is not timed.
  Session s;
  if (!s.signIn()) throw std::runtime_error("contacts: sign-in failed");
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    unsigned contacts = 0, online = 0;
    Clock::time_point end;
    Gate done;
    // This handler and the next refer to variables of the current run, so each run installs new
    // ones before its wait runs the event loop again.
    s.kestrix.OnContact = [&](TObject*, Cardinal, std::string, std::string, TStatusClient status, TInvisStateClient) {
      ++contacts;
      if (status != OffLine) ++online;
    };
    s.kestrix.OnEndRequestContactList = [&](TObject*) {
      end = Clock::now();
      done.open();
    };
    s.server.send(Bytes(list));
    // The end of the list alone does not prove that it was read correctly. All 10,000 contacts
    // must have been reported, with exactly 5,000 of them not offline.
    if (!done.wait(60000) || contacts != kContacts || online != kContacts / 2)
      throw std::runtime_error("contacts: the list did not arrive whole");
    times.push_back(toSeconds(end - s.server.lastSendStart()));
  }
  s.kestrix.OnContact = nullptr;
  s.kestrix.OnEndRequestContactList = nullptr;
  s.signOut();
  const double t = median(times);
  print("contacts.component", t * 1e3, "ms");
  print("contacts.floor_per_packet", floors.perPacket * 1e3, "ms");
  print("contacts.floor_bulk", floors.bulk * 1e3, "ms");
  printRatios("contacts.component", t, floors.perPacket, floors.bulk);
}

void idleFigures(int seconds) {
  // The worker's thread is found by elimination: threads that exist after sign-in, less those in
  // this snapshot and those of the server. The snapshot must therefore precede the Session, and
  // anything but one remaining thread is an error.
  const std::set<pid_t> before = threadIds();
  Session s;
  if (!s.signIn()) throw std::runtime_error("idle: sign-in failed");
  const std::set<pid_t> serverThreads = s.server.threadIds();
  std::vector<pid_t> workers;
  for (pid_t tid : threadIds())
    if (!before.count(tid) && !serverThreads.count(tid)) workers.push_back(tid);
  if (workers.size() != 1) throw std::runtime_error("idle: cannot tell the connection worker's thread");
  const pid_t worker = workers.front();
  const auto ui = static_cast<pid_t>(::syscall(SYS_gettid));

  // The counters are read after sign-in, so its wakeups are left out. They are read again before
  // signOut for the same reason.
  const int64_t workerBefore = contextSwitches(worker);
  const int64_t uiBefore = contextSwitches(ui);
  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  QEventLoop idle;
  QTimer::singleShot(seconds * 1000, &idle, &QEventLoop::quit);
  idle.exec();
  const double wall = toSeconds(Clock::now() - start);
  const double cpu = processCpuSeconds() - cpuBefore;
  const int64_t workerAfter = contextSwitches(worker);
  const int64_t uiAfter = contextSwitches(ui);
  // A session that dropped out would have stopped its idle work and made the figures too low, so
  // they are discarded.
  if (!s.kestrix.Connected()) throw std::runtime_error("idle: the session ended while idle");
  s.signOut();

  // Differences are divided by the measured time, not the requested one: 30 switches in 10 s give
  // 3 /s. CPU time of 0.02 s over the same span prints as 20 ms and 0.2 %.
  print("idle.worker_wakeups", static_cast<double>(workerAfter - workerBefore) / wall, "/s");
  print("idle.ui_wakeups", static_cast<double>(uiAfter - uiBefore) / wall, "/s");
  print("idle.cpu_time", cpu * 1e3, "ms");
  print("idle.cpu", cpu / wall * 100, "%");
}

void outgoingFigures() {
  Session s;
  if (!s.signIn()) throw std::runtime_error("outgoing: sign-in failed");
  const auto start = Clock::now();
  for (unsigned i = 0; i < kOutgoingCount; ++i) s.kestrix.SendMessage(kOutgoingTo, kOutgoingText);
  // The session has just brought its own server, so the count starts with these messages. The end
  // is when the server counted the last one, not when this call returned.
  const auto end = waitForServerPackets(s.server, mrim::MRIM_CS_MESSAGE, kOutgoingCount, 120000);
  s.signOut();
  print("outgoing.rate", kOutgoingCount / toSeconds(end - start), "msg/s");
}

std::vector<double> signInTimes(uint16_t port, const std::string& mail, const std::string& password, int runs,
                                int sendGap) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    TKestrix k;
    k.SendGap = sendGap;
    k.Host = "127.0.0.1";
    k.Port = port;
    k.Mail = mail;
    k.PassWord = password;
    k.SetStatus(OnLine);
    Gate signedIn;
    Clock::time_point end;
    // The handlers chain the sign-in: the connection triggers the hello, its answer triggers the
    // login, and the acknowledgement stamps the end.
    k.OnConnect = [&k](TObject*) { k.SendHello(); };
    k.OnHello = [&k](TObject*) { k.SendLogin(); };
    k.OnSuccesAuthorize = [&](TObject*) {
      end = Clock::now();
      signedIn.open();
    };
    bool rejected = false;
    k.OnErrorAuthorize = [&](TObject*, std::string) {
      // A rejection opens the same gate, so the wait ends at once instead of after 10 s, and the
      // flag tells the two outcomes apart.
      rejected = true;
      signedIn.open();
    };
    const auto start = Clock::now();
    k.Connect();
    if (!signedIn.wait(10000)) throw std::runtime_error("sign-in: no login acknowledgement");
    if (rejected) throw std::runtime_error("sign-in: the login was rejected");
    times.push_back(toSeconds(end - start));
    // The sample is already stored, so disconnecting is not timed. If OnDisconnect does not come
    // within 10 s, the run simply goes on.
    Gate down;
    k.OnDisconnect = [&down](TObject*) { down.open(); };
    k.Disconnect();
    down.wait(10000);
  }
  return times;
}

void signInLoopbackFigure(int runs) {
  BenchServer server;
  const double unpaced = median(signInTimes(server.port(), "bench@mail.ru", "bench-password", runs));
  print("signin.loopback_median", unpaced * 1e3, "ms");
  // A new component supplies its default SendGap. With 2 ms unpaced and 6 ms paced, the ratio
  // printed is 3.
  const double paced = median(signInTimes(server.port(), "bench@mail.ru", "bench-password", runs, TKestrix().SendGap));
  print("signin.gap_ratio", paced / unpaced, "x");
}

}  // namespace bench
