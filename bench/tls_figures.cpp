/*
 * Measures what TLS costs a client by doing the same work against two child services, one in the
 * clear and one with TLS. Each service must reach READY first, because the accounts, port and pin
 * it prints configure the sign-ins that follow. signIn returns a live component with its times,
 * and the caller ends it through signOut. The sign-in and flood results of both services are then
 * combined into ratios, while the idle figure is taken over TLS alone.
 */
#include "bench/tls_figures.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/proc_stats.h"
#include "bench/programs.h"
#include "bench/report.h"
#include "bench/session.h"
#include "client/client.h"

namespace bench {

namespace {

// A demo service; with TLS it presents a self-signed certificate whose fingerprint it prints.
struct DemoService {
  explicit DemoService(bool tls)
      : process(kLocalServerProgram,
                tls ? std::vector<std::string>{"--demo", "--quiet", "--no-echo"}
                    : std::vector<std::string>{"--demo", "--quiet", "--no-echo", "--no-tls"},
                {}, true) {
    for (;;) {
      const std::string line = process.waitForLine("", 10000);
      if (line.empty()) throw std::runtime_error("the local service did not start");
      if (line.rfind("DEMO ", 0) == 0) mails.push_back(line.substr(5, line.find(' ', 5) - 5));
      if (line.rfind("TLS sha256=", 0) == 0) pin = line.substr(11);
      if (line.rfind("PORTS ", 0) == 0) port = static_cast<uint16_t>(std::stoi(line.substr(line.find("server=") + 7)));
      if (line == "READY") break;
    }
    // Two accounts are needed because the flood has a sender and a receiver; a pin is demanded
    // only with TLS.
    if (mails.size() < 2 || port == 0 || (tls && pin.empty()))
      throw std::runtime_error("the local service did not print its accounts, ports and pin");
  }
  ChildProcess process;
  std::vector<std::string> mails;
  std::string pin;
  uint16_t port = 0;
};

struct Signed {
  // Held by pointer, so a Signed can be moved while the component keeps its address.
  std::unique_ptr<TKestrix> k;
  double connectSeconds = 0;  // Connect to OnConnect: TCP, and with TLS the request and handshake
  double signInSeconds = 0;   // Connect to OnSuccesAuthorize
};

Signed signIn(const DemoService& service, const std::string& mail, bool tls = true) {
  Signed s;
  s.k = std::make_unique<TKestrix>();
  TKestrix& k = *s.k;
  k.SendGap = 0;
  k.Host = "127.0.0.1";
  k.Port = service.port;
  k.Mail = mail;
  k.PassWord = "demo";
  // Required and not a milder setting: a refusal of TLS then fails the sign-in instead of letting
  // a clear session be timed as an encrypted one.
  k.Tls = service.pin.empty() || !tls ? TTlsSetting::Off : TTlsSetting::Required;
  k.TlsPin = service.pin;
  k.SetStatus(OnLine);
  Gate done;
  bool ok = false;
  Clock::time_point connected, end;
  k.OnConnect = [&](TObject*) {
    connected = Clock::now();
    k.SendHello();
  };
  k.OnHello = [&k](TObject*) { k.SendLogin(); };
  k.OnSuccesAuthorize = [&](TObject*) {
    end = Clock::now();
    ok = true;
    done.open();
  };
  // Failures open the gate too, so they end the wait at once; ok tells them from a success.
  k.OnErrorAuthorize = [&](TObject*, std::string) { done.open(); };
  k.OnError = [&](TObject*) { done.open(); };
  const auto start = Clock::now();
  k.Connect();
  if (!done.wait(10000) || !ok) throw std::runtime_error("sign-in to the local service failed");
  // These handlers refer to locals of this function, so they are cleared before the component
  // outlives it.
  k.OnConnect = nullptr;
  k.OnHello = nullptr;
  k.OnSuccesAuthorize = nullptr;
  k.OnErrorAuthorize = nullptr;
  k.OnError = nullptr;
  s.connectSeconds = toSeconds(connected - start);
  s.signInSeconds = toSeconds(end - start);
  return s;
}

void signOut(TKestrix& k) {
  Gate down;
  k.OnDisconnect = [&down](TObject*) { down.open(); };
  k.Disconnect();
  // Goes on after ten seconds even if no disconnect was reported.
  down.wait(10000);
  k.OnDisconnect = nullptr;
}

struct SignInFigures {
  double signIn = 0, connect = 0;
};

// Signs the same account in and out one run at a time, so runs never overlap; medians keep a
// single slow run from shifting the result.
SignInFigures signIns(const DemoService& service, int runs) {
  std::vector<double> signInTimes, connectTimes;
  for (int i = 0; i < runs; ++i) {
    Signed s = signIn(service, service.mails[0]);
    signInTimes.push_back(s.signInSeconds);
    connectTimes.push_back(s.connectSeconds);
    signOut(*s.k);
  }
  return {median(signInTimes), median(connectTimes)};
}

// Seconds for `count` messages from the first demo account, signed in in the clear, to reach the
// second: only the receiving session differs between the two services.
double floodSeconds(const DemoService& service, int count) {
  // The receiver signs in first, so it is already online when the messages start.
  Signed receiver = signIn(service, service.mails[1]);
  Signed sender = signIn(service, service.mails[0], false);
  int got = 0;
  Gate all;
  receiver.k->OnMessage = [&](TObject*, Cardinal, std::string, std::string, bool) {
    // Equality opens the gate once, at the last expected message; a lost one leaves it shut until
    // the time limit.
    if (++got == count) all.open();
  };
  const std::string text(100, 'x');
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) sender.k->SendMessage(service.mails[1], text);
  if (!all.wait(60000)) throw std::runtime_error("the flood did not arrive whole");
  const double seconds = toSeconds(Clock::now() - start);
  receiver.k->OnMessage = nullptr;
  signOut(*sender.k);
  signOut(*receiver.k);
  return seconds;
}

double idleWorkerWakeups(const DemoService& service, int seconds) {
  // The worker is found by difference: the one thread that exists after sign-in and did not
  // before. With none or several new threads the figure could belong to another thread, so it is
  // refused.
  const std::set<pid_t> before = threadIds();
  Signed s = signIn(service, service.mails[0]);
  std::vector<pid_t> workers;
  for (pid_t tid : threadIds())
    if (!before.count(tid)) workers.push_back(tid);
  if (workers.size() != 1) throw std::runtime_error("cannot tell the connection worker's thread");
  // The baseline is read after sign-in, which keeps the handshake's own switches out of the count.
  const int64_t switchesBefore = contextSwitches(workers.front());
  const auto start = Clock::now();
  QEventLoop idle;
  QTimer::singleShot(seconds * 1000, &idle, &QEventLoop::quit);
  idle.exec();
  const double wall = toSeconds(Clock::now() - start);
  const int64_t switches = contextSwitches(workers.front()) - switchesBefore;
  if (!s.k->Connected()) throw std::runtime_error("the session ended while idle");
  signOut(*s.k);
  // Divided by the measured time, not the requested one: 4 switches in 5.0 s give 0.8 per second.
  return static_cast<double>(switches) / wall;
}

}  // namespace

void tlsFigures(int runs) {
  if (!isBuilt(kLocalServerProgram)) {
    printNotAvailable("tls.signin_ratio", "the local service kestrix-localserver is not built");
    return;
  }
  const DemoService clear(false);
  const DemoService tls(true);
  const SignInFigures clearSignIn = signIns(clear, runs);
  const SignInFigures tlsSignIn = signIns(tls, runs);
  print("tls.signin_median", tlsSignIn.signIn * 1e3, "ms");
  print("tls.signin_ratio", tlsSignIn.signIn / clearSignIn.signIn, "x");
  // Connect times differ by the TLS request, handshake and certificate check: 9 ms against 1 ms
  // gives 8 ms.
  print("tls.handshake_median", (tlsSignIn.connect - clearSignIn.connect) * 1e3, "ms");
  constexpr int kFlood = 5000;
  const double clearFlood = floodSeconds(clear, kFlood);
  const double tlsFlood = floodSeconds(tls, kFlood);
  print("tls.flood_rate", kFlood / tlsFlood, "msg/s");
  // Clear time over TLS time, the reverse of the sign-in ratio, so it compares rates: 0.5 s
  // against 0.625 s gives 0.8, and below 1 means TLS is slower.
  print("tls.flood_ratio", clearFlood / tlsFlood, "x");
  print("tls.idle_worker_wakeups", idleWorkerWakeups(tls, 5), "/s");
}

}  // namespace bench
