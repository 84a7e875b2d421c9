// kestrix-localserver: a local MRIM service (redirector, messaging server with an echo contact,
// avatar web server) for trying and testing the client without the real service.
// Prints its ports on stdout ("PORTS ..." then "READY"), and reads control commands from stdin.
#include <sys/resource.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "kestrix_version.h"
#include "platform/asset_paths.h"
#include "platform/socket_layer.h"
#include "tools/localserver/server.h"
#include "tools/localserver/tls_options.h"
#include "tools/localserver/wire_text.h"

using namespace localserver;

namespace {

// Lets the signal handler reach the loop, which lives inside the Server in main. Null until the
// ports are open and again once run has returned.
EventLoop* gLoop = nullptr;

// Does no more than call quit, which stores an atomic flag and writes to an eventfd; both are
// allowed inside a signal handler. The actual shutdown happens in main after run returns.
void onSignal(int) {
  if (gLoop) gLoop->quit();
}

// Lifts the soft limit on open descriptors to the hard one, which needs no privilege. Each
// connection takes a descriptor, so a low soft limit could be reached before --max-clients is. A
// failure is ignored and the old limit stays.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Returns true and leaves port alone when the option is absent, so the default in Config survives;
// returns false only after printing an error.
bool readPort(const QCommandLineParser& parser, const QString& name, uint16_t& port) {
  if (!parser.isSet(name)) return true;
  bool ok = false;
  const uint value = parser.value(name).toUInt(&ok);
  // The range is checked before the cast to 16 bits: 70000 would otherwise wrap silently to 4464.
  // toUInt itself rejects text and negative numbers.
  if (!ok || value > 65535) {
    std::cerr << "kestrix-localserver: --" << name.toStdString() << " needs a port number from 0 to 65535\n";
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

// Control commands arrive as lines on stdin; each reply is one line on stdout.
class ControlInput {
 public:
  explicit ControlInput(Server& server) : m_server(server) {}
  void attach() {
    // The handler keeps a pointer to this object, so it has to outlive the turns of the loop.
    // Input redirected from a file or /dev/null works as well, since the loop treats such
    // descriptors as always ready.
    m_server.loop().watch(STDIN_FILENO, kReadable, [this](short) { read(); });
  }

 private:
  void read() {
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      // Needed at end of input because the descriptor would go on reporting ready and the loop
      // would spin. Unwatching from inside the handler is allowed, as the loop runs a copy of it.
      m_server.loop().unwatch(STDIN_FILENO);  // no more commands; the service keeps running
      return;
    }
    m_pending.append(chunk, static_cast<size_t>(got));
    size_t nl;
    // One read may bring several lines or only part of one. From "who\nsta" the command "who" runs
    // at once and "sta" stays in m_pending until its newline arrives.
    while ((nl = m_pending.find('\n')) != std::string::npos) {
      std::string line = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line == "quit") {
        m_server.stop();
        // Lines that came after quit in the same read are not executed.
        return;
      }
      // std::endl flushes, so a program reading the replies through a pipe gets each one without
      // delay.
      std::cout << m_server.execute(line) << std::endl;
    }
    if (m_pending.size() > 4096) m_pending.clear();  // an endless line is not a command
  }

  Server& m_server;
  // Input received after the last newline, kept between reads.
  std::string m_pending;
};

}  // namespace

// Turns the options into a Config, loads accounts and state, opens the ports, announces them and
// runs the loop until it is told to stop. Exit code 2 means bad options, accounts, TLS settings or
// state; 1 means that listening failed; 0 is a normal stop.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("kestrix-localserver");
  QCoreApplication::setApplicationVersion(QLatin1String(release::kVersion));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "A local MRIM service: redirector, messaging server with an echo contact, avatar web server.\n"
      "Control commands on stdin: newmail MAIL SENDER SUBJECT... | params MAIL SECONDS | logout MAIL |\n"
      "search MAIL TEXT | who | stats | contacts MAIL | quit");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOptions({
      {"bind", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1"},
      {"advertise", "Address the redirector hands out (default: the bind address).", "address"},
      {"redirector-port", "Redirector port; 0 picks a free port (default 0).", "port"},
      {"server-port", "Messaging server port; 0 picks a free port (default 0).", "port"},
      {"avatar-port", "Avatar web server port; 0 picks a free port (default 0).", "port"},
      {"accounts", "Accounts file (UTF-8, TAB-separated records; default: none, give it or --demo).", "file"},
      {"state",
       "File that keeps contact lists and stored messages across restarts (default: the accounts file's name with "
       ".state added; with --demo, none: they live in memory only).",
       "file"},
      {"avatars", "Folder of avatar pictures named <address>.jpg (default: the shipped demo avatars).", "dir"},
      {"demo", "Serve the built-in demo accounts, printed at start (default: off)."},
      {"no-echo", "No built-in echo contact (default: the echo contact answers)."},
      {"echo-delay", "Milliseconds between the echo contact's typing notice and its answer (default 800).", "ms"},
      {"ping-period", "Ping period in seconds sent with the greeting (default 30).", "seconds"},
      {"new-mail-every", "Send every signed-in user a new-mail notice this often (default: never).", "seconds"},
      {"max-clients", "Messaging connections at once, signed in or not (default 4096).", "count"},
      {"max-not-signed-in", "Of those, connections that have not signed in (default: three quarters of --max-clients).",
       "count"},
      {"max-held-output", "Output waiting for all clients together, in MiB (default 256).", "mib"},
      {"output-timeout", "Seconds a client's queued output may go without draining at all (default 60).", "seconds"},
      {"modify-by-mail",
       "Find the contact of a MODIFY_CONTACT by its address alone, ignoring its number, as some servers do "
       "(default: by its number, or by its address when the number names nobody)."},
      {"skip-modify-answers",
       "Leave out every Nth answer to MODIFY_CONTACT, as some servers lose answers (default: none).", "n"},
      {"search-limit",
       "People searches one session may make per minute before it is told \"too many searches\" "
       "(default 30; 0: no limit).",
       "count"},
      {"one-packet-per-read",
       "Handle only the first complete packet of each read and drop the rest, as some servers do (default: off)."},
      {"offline-delivery",
       "How stored messages are handed over at sign-in: 'mail' (an offline-message mail, kept until the client "
       "deletes it; the default) or 'ack' (the older form: a message with the offline flag, forgotten once sent).",
       "form"},
      {"quiet", "No diagnostic lines on stderr (default: they are written)."},
  });
  // Has to come before process, which ends the program itself on an option it does not know, and
  // also after --help or --version.
  addTlsOptions(parser);
  parser.process(app);

  Config config;
  config.bind = parser.value("bind").toStdString();
  if (parser.isSet("advertise")) config.advertise = parser.value("advertise").toStdString();
  if (!readPort(parser, "redirector-port", config.redirectorPort) ||
      !readPort(parser, "server-port", config.serverPort) || !readPort(parser, "avatar-port", config.avatarPort))
    return 2;
  // Reads an optional whole number into out. Without the option, out keeps the value it came with,
  // so callers preload it with the default from Config. The bounds also make the later casts to
  // unsigned types lossless.
  auto number = [&](const char* name, int low, int high, int& out) {
    if (!parser.isSet(name)) return true;
    bool ok = false;
    const int v = parser.value(name).toInt(&ok);
    if (!ok || v < low || v > high) {
      std::cerr << "kestrix-localserver: --" << name << " needs a number from " << low << " to " << high << "\n";
      return false;
    }
    out = v;
    return true;
  };
  int ping = static_cast<int>(config.pingPeriodSeconds);
  if (!number("echo-delay", 0, 60000, config.echoDelayMs) || !number("ping-period", 1, 86400, ping) ||
      !number("new-mail-every", 1, 86400, config.newMailEverySeconds))
    return 2;
  config.pingPeriodSeconds = static_cast<uint32_t>(ping);
  // maxNotSignedIn stays 0 when the option is absent, a value its range of 1 to 1000000 does not
  // accept from the command line; 0 thus tells the server that no limit was given.
  int maxClients = static_cast<int>(config.maxClients), maxNotSignedIn = 0;
  if (!number("max-clients", 1, 1000000, maxClients) || !number("max-not-signed-in", 1, 1000000, maxNotSignedIn))
    return 2;
  config.maxClients = static_cast<size_t>(maxClients);
  config.maxNotSignedIn = static_cast<size_t>(maxNotSignedIn);
  // Options count in MiB and seconds, Config in bytes and milliseconds, so the defaults are
  // converted here and back below. 256 MiB is 268435456 bytes; a default that was not a whole MiB
  // or second would be rounded down.
  int heldMib = static_cast<int>(config.maxHeldOutputBytes >> 20), outputTimeout = config.outputStallTimeoutMs / 1000;
  if (!number("max-held-output", 1, 1 << 20, heldMib) || !number("output-timeout", 1, 86400, outputTimeout)) return 2;
  // Widened before the shift: the largest accepted value, 1048576 MiB, is 2 to the power of 40
  // bytes and would overflow an int. The timeout stays an int, since 86400 seconds make only
  // 86400000 ms.
  config.maxHeldOutputBytes = static_cast<size_t>(heldMib) << 20;
  config.outputStallTimeoutMs = outputTimeout * 1000;
  config.onePacketPerRead = parser.isSet("one-packet-per-read");
  config.modifyByMail = parser.isSet("modify-by-mail");
  int skipEvery = 0;
  // Starts at 2 because 1 would mean leaving out every answer; without the option the value is 0.
  if (!number("skip-modify-answers", 2, 1000000, skipEvery)) return 2;
  config.skipModifyAnswerEvery = static_cast<uint32_t>(skipEvery);
  int searchLimit = static_cast<int>(config.searchesPerMinute);
  if (!number("search-limit", 0, 1000000, searchLimit)) return 2;
  config.searchesPerMinute = static_cast<uint32_t>(searchLimit);
  if (parser.isSet("offline-delivery")) {
    const QString form = parser.value("offline-delivery");
    if (form == "mail") {
      config.offlineDelivery = OfflineDelivery::Mail;
    } else if (form == "ack") {
      config.offlineDelivery = OfflineDelivery::MessageAck;
    } else {
      std::cerr << "kestrix-localserver: --offline-delivery takes 'ack' or 'mail'\n";
      return 2;
    }
  }
  config.echo = !parser.isSet("no-echo");

  const bool demo = parser.isSet("demo");
  // Equal means both were given or neither was, and each case is refused: exactly one source of
  // accounts is needed.
  if (demo == parser.isSet("accounts")) {
    std::cerr << "kestrix-localserver: give either --demo or --accounts FILE\n";
    return 2;
  }
  if (demo && !isLoopback(config.bind)) {
    // The demo passwords are public; they are only ever served to this machine.
    std::cerr << "kestrix-localserver: --demo serves well-known passwords and only binds to 127.x.x.x\n";
    return 2;
  }
  if (demo) {
    config.directory = demoDirectory();
  } else {
    std::string error;
    auto dir = loadAccountsFile(parser.value("accounts").toStdString(), error);
    if (!dir) {
      std::cerr << "kestrix-localserver: " << error << "\n";
      return 2;
    }
    config.directory = std::move(*dir);
    // Only a default, which --state replaces below. With --demo nothing is set here, so the path
    // stays as Config has it unless --state is given.
    config.statePath = parser.value("accounts").toStdString() + ".state";
  }
  if (parser.isSet("state")) config.statePath = parser.value("state").toStdString();
  if (parser.isSet("avatars")) {
    config.avatarsDir = parser.value("avatars").toStdString();
  } else {
    const QString shipped = platform::assetPath(QStringLiteral("avatars"));
    // When the shipped folder is not there, avatarsDir keeps its default instead of naming a
    // missing folder.
    if (QDir(shipped).exists()) config.avatarsDir = shipped.toStdString();
  }
  if (!parser.isSet("quiet"))
    config.log = [](const std::string& line) { std::cerr << "kestrix-localserver: " << line << std::endl; };

  std::string tlsFingerprint;
  // Must run before config is moved into the server. The fingerprint it may fill in is printed
  // with the ports.
  if (!applyTlsOptions(parser, demo, config, tlsFingerprint)) return 2;

  raiseDescriptorLimit();
  // Declared before the server so that it is destroyed after it, keeping the socket layer up for
  // the server's whole life.
  platform::SocketLayerScope sockets;
  Server server(std::move(config));
  std::string error;
  // State is loaded before listen, so no client can connect while contact lists and stored
  // messages are still being restored.
  if (!server.loadState(error)) {
    std::cerr << "kestrix-localserver: " << error << "\n";
    return 2;
  }
  if (!server.listen(error)) {
    std::cerr << "kestrix-localserver: " << error << "\n";
    return 1;
  }
  // Before READY, so a stop right after it is a clean one.
  gLoop = &server.loop();
  // A signal that arrives before run is not lost: quit leaves its flag set and run then returns at
  // once.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Asked for after listen, because a port given as 0 is known only once the system has picked
  // one.
  const Ports ports = server.ports();
  // Read from the parser again, since config was moved into the server; the demo accounts below
  // are rebuilt for the same reason.
  const std::string bind = parser.value("bind").toStdString();
  std::cout << "kestrix-localserver: redirector " << bind << ":" << ports.redirector << ", messaging server " << bind
            << ":" << ports.server << ", avatars http://" << bind << ":" << ports.avatar << "/\n";
  if (demo) {
    for (const Account& a : demoDirectory().accounts)
      std::cout << "DEMO " << a.mail << " password " << kDemoPassword << " (" << utf8Text(a.nick) << ")\n";
  }
  if (!tlsFingerprint.empty()) std::cout << "TLS sha256=" << tlsFingerprint << "\n";
  // The closing std::endl pushes everything out of the buffer, so a script waiting on a pipe for
  // READY sees it before the loop starts to block.
  std::cout << "PORTS redirector=" << ports.redirector << " server=" << ports.server << " avatar=" << ports.avatar
            << "\nREADY" << std::endl;

  ControlInput control(server);
  control.attach();
  server.run();
  // Cleared before shutdown and before the server is destroyed, so a late signal finds null rather
  // than a loop that is going away.
  gLoop = nullptr;
  server.shutdown();
  return 0;
}
