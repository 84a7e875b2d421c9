/*
 * Starts other programs as child processes and prints sign-in, memory and contact-list figures for
 * them. The memory figures share runSignedInWithList, which plays the server, sends the contact
 * list with a marker message behind it, and reads the child's peak memory once the marker's
 * receipt arrives. The component is measured by running this same executable again, with
 * runComponentChild as the child's side. Programs that are not built give an n/a line, while a
 * child that fails during a run raises an exception.
 */
#include "bench/external_figures.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/child_process.h"
#include "bench/component_figures.h"
#include "bench/floors.h"
#include "bench/payloads.h"
#include "bench/proc_stats.h"
#include "bench/programs.h"
#include "bench/report.h"
#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"

namespace bench {
namespace {

// A message sent right behind the contact list. A client acknowledges it only after it has handled
// everything before it, so its receipt says the whole list has been taken in.
Bytes marker() {
  protocol::MessageAck message;
  message.msgId = 0x4D41524B;
  message.from = "marker@mail.ru";
  message.text = "end of list";
  message.rtf = " ";
  return protocol::Build(message).Bytes();
}

struct ListedRun {
  double seconds = 0;  // first byte of the login acknowledgement and list to the marker's receipt
  double peakMB = 0;   // the child's peak resident size at that moment
};

using ArgumentsFor = std::function<std::vector<std::string>(uint16_t redirectorPort, uint16_t serverPort)>;

// Runs `program` against a BenchServer that answers its login with the 10,000-contact list.
ListedRun runSignedInWithList(const std::string& program, const ArgumentsFor& arguments,
                              const std::vector<std::string>& environment = {}) {
  // Declared before the server, so they outlive its reader thread's callback.
  std::mutex lock;
  std::condition_variable arrived;
  bool received = false;
  Clock::time_point at;
  BenchServer::Script script;
  // The marker has to come last: its receipt counts as proof that the contacts in front of it were
  // handled.
  script.afterLogin = concat(contactList(kGroups, kContacts), marker());
  BenchServer server(script);
  BenchRedirector redirector(server.port());
  // Installed before the child starts, so that even a very quick receipt is seen. It runs on the
  // server's reader thread, hence the lock around the shared variables.
  server.onPacket([&](uint32_t type) {
    if (type != mrim::MRIM_CS_MESSAGE_RECV) return;
    std::lock_guard<std::mutex> guard(lock);
    // The first receipt fixes the time; a later one must not move it.
    if (!received) at = Clock::now();
    received = true;
    arrived.notify_all();
  });
  ChildProcess child(program, arguments(redirector.port(), server.port()), environment);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Waits in slices of 100 ms, so a child that dies is noticed soon instead of after the full 60
  // seconds. The predicate also catches a receipt that came before the wait began.
  for (;;) {
    std::unique_lock<std::mutex> guard(lock);
    if (arrived.wait_for(guard, std::chrono::milliseconds(100), [&] { return received; })) break;
    // Released before the checks below, so the reader thread can record a receipt meanwhile.
    guard.unlock();
    if (!child.running()) throw std::runtime_error("the program ended before it had taken in the contact list");
    if (Clock::now() > deadline) throw std::runtime_error("no receipt for the message behind the contact list");
  }
  ListedRun run;
  // Read without the lock: the callback writes the time once, before it sets the flag that ended
  // the loop.
  run.seconds = toSeconds(at - server.lastSendStart());
  // Has to come before stop(), because the figure is looked up by the pid of a living process.
  // Bytes become MB of 1024 * 1024, so 52,428,800 bytes give 50.
  run.peakMB = static_cast<double>(peakResidentBytes(child.pid())) / (1024.0 * 1024.0);
  child.stop();
  // The callback refers to this function's locals, so it is detached before they go out of scope.
  server.onPacket(nullptr);
  return run;
}

std::string selfPath() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. Zero or a
  // negative result is treated as failure.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find the benchmark program itself");
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

int runComponentChild(const std::string& host, uint16_t port) {
  struct Contact {
    std::string email, nick;
    TStatusClient status;
  };
  // Declared before the component, so the list is destroyed after it and the handlers never refer
  // to a dead vector.
  std::vector<Contact> contacts;
  TKestrix k;
  k.Host = host;
  k.Port = port;
  k.Mail = "bench@mail.ru";
  k.PassWord = "bench-password";
  // The parent ends its measurement on a message receipt, so this child has to acknowledge the
  // marker.
  k.SendMessageRecvOk = true;
  k.SetStatus(OnLine);
  // Signing in is a chain of events: connecting triggers the hello, and its answer triggers the
  // login. The handlers are all set before Connect(), so no step can be missed.
  k.OnConnect = [&k](TObject*) { k.SendHello(); };
  k.OnHello = [&k](TObject*) { k.SendLogin(); };
  // A list that starts afresh replaces the earlier one, so contacts are not kept twice.
  k.OnStartRequestContactList = [&contacts](TObject*) { contacts.clear(); };
  k.OnContact = [&contacts](TObject*, Cardinal, std::string email, std::string nick, TStatusClient status,
                            TInvisStateClient) {
    contacts.push_back({std::move(email), std::move(nick), status});
  };
  k.Connect();
  // The event loop keeps the process and its list alive while the parent reads the memory figure
  // and then stops it.
  return QCoreApplication::exec();
}

void componentMemoryFigure() {
  const std::string self = selfPath();
  // This child connects straight to the server's port and ignores the redirector's.
  const ListedRun run = runSignedInWithList(self, [](uint16_t, uint16_t serverPort) {
    return std::vector<std::string>{"component-child", "127.0.0.1", std::to_string(serverPort)};
  });
  print("memory.component", run.peakMB, "MB");
}

void signInLocalServiceFigure(int runs) {
  const char* path = kLocalServerProgram;
  if (!isBuilt(path)) {
    printNotAvailable("signin.median", "the local service kestrix-localserver is not built");
    return;
  }
  ChildProcess service(path, {"--demo", "--quiet", "--no-echo", "--bind", "127.0.0.1"}, {}, true);
  // "DEMO <mail> password <password> (<nick>)", then "PORTS redirector=R server=S avatar=A".
  const std::string demo = service.waitForLine("DEMO ", 10000);
  const std::string ports = service.waitForLine("PORTS ", 10000);
  // Searching an empty line gives npos and does not throw, so the check for missing output can
  // wait until all positions are known.
  const size_t at = ports.find("server=");
  const size_t mailEnd = demo.find(' ', 5);
  const size_t passwordAt = demo.find(" password ");
  if (demo.empty() || at == std::string::npos || mailEnd == std::string::npos || passwordAt == std::string::npos)
    throw std::runtime_error("the local service did not print its demo account and ports");
  const std::string mail = demo.substr(5, mailEnd - 5);
  // " password " is 10 characters long: found at 11 in the same example, it puts the password at
  // 21, up to the space at 23.
  const size_t passwordBegin = passwordAt + 10;
  const std::string password = demo.substr(passwordBegin, demo.find(' ', passwordBegin) - passwordBegin);
  // Skips the 7 characters of "server="; stoi then stops at the first character that is not a
  // digit, so the avatar port behind it does no harm.
  const auto port = static_cast<uint16_t>(std::stoi(ports.substr(at + 7)));
  print("signin.median", median(signInTimes(port, mail, password, runs)) * 1e3, "ms");
}

void consoleClientMemoryFigure() {
  const char* cli = kConsoleClientProgram;
  if (!isBuilt(cli)) {
    printNotAvailable("memory.console_client", "the console client kestrix-cli is not built");
    return;
  }
  // The console client is given the redirector's address and finds the server through it. Its
  // password travels in the environment, not among the arguments.
  const ListedRun run = runSignedInWithList(cli,
                                            [](uint16_t redirectorPort, uint16_t) {
                                              return std::vector<std::string>{
                                                  "--redirector", "127.0.0.1:" + std::to_string(redirectorPort),
                                                  "--mail", "bench@mail.ru"};
                                            },
                                            {"KESTRIX_PASSWORD=bench-password"});
  print("memory.console_client", run.peakMB, "MB");
}

void desktopFigures() {
  const char* desktopBench = kDesktopBenchProgram;
  if (!isBuilt(desktopBench)) {
    printNotAvailable("contacts.listbox", "the desktop program's library is not built");
  } else {
    // Its own process: a widget application, and a clean slate for the window's memory.
    ChildProcess child(desktopBench, {}, {"QT_QPA_PLATFORM=offscreen"}, true);
    const std::string line = child.waitForLine("contacts.listbox:", 120000);
    // This second line is optional: if it is missing nothing is printed for it, whereas a missing
    // first line is an error.
    const std::string settled = child.waitForLine("contacts.listbox_settled:", 10000);
    if (line.empty()) throw std::runtime_error("the desktop benchmark printed no figure");
    std::printf("%s\n", line.c_str());
    if (!settled.empty()) std::printf("%s\n", settled.c_str());
    std::fflush(stdout);
    // A figure the desktop benchmark could not take ("n/a") has no ratio.
    if (const std::optional<double> ms = figureValue(line)) {
      // The floors are measured over the same generated list, without the marker. The printed
      // figure is in milliseconds and the floors are in seconds, hence the division by 1e3.
      const FloorTimes floors = measureFloors(contactList(kGroups, kContacts), Walk::ContactList, 5);
      printRatios("contacts.listbox", *ms / 1e3, floors.perPacket, floors.bulk);
    }
    // Asked for in this order; a figure that does not come is left out without failing the run.
    for (const char* pane : {"contacts.tree_10k:", "contacts.presence_change:", "contacts.filter:", "pane.append_full:",
                             "pane.unbroken_60k:", "pane.words_60k:"}) {
      const std::string figure = child.waitForLine(pane, 120000);
      if (!figure.empty()) std::printf("%s\n", figure.c_str());
    }
    std::fflush(stdout);
  }

  // Reached even when the desktop benchmark is not built, since the two programs are checked
  // separately.
  const char* desktop = kDesktopProgram;
  if (!isBuilt(desktop)) {
    printNotAvailable("memory.desktop", "the desktop program kestrix is not built");
    return;
  }
  // Lives until the function returns, so the folder outlasts the child that uses it.
  QTemporaryDir avatars;
  const std::string avatarDir = avatars.path().toStdString();
  const ListedRun run = runSignedInWithList(desktop,
                                            [&](uint16_t redirectorPort, uint16_t) {
                                              return std::vector<std::string>{
                                                  "--redirector", "127.0.0.1:" + std::to_string(redirectorPort),
                                                  "--mail",       "bench@mail.ru",
                                                  "--avatar-dir", avatarDir};
                                            },
                                            {"KESTRIX_PASSWORD=bench-password", "QT_QPA_PLATFORM=offscreen"});
  print("memory.desktop", run.peakMB, "MB");
}

}  // namespace bench
