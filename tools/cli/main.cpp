// kestrix-cli: the console client. The same options and start-up as the desktop program, then one
// line per component event on stdout and one component operation per line on stdin.
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <string>

#include "client/logging.h"
#include "history/history_path.h"
#include "history/history_store.h"
#include "kestrix_version.h"
#include "platform/socket_layer.h"
#include "platform/tcp_client.h"
#include "platform/tthread.h"
#include "startup/settings.h"
#include "startup/startup.h"
#include "tools/cli/console_client.h"
#include "tools/cli/line_protocol.h"
#include "tools/cli/output_buffer.h"
#include "tools/cli/tls_events.h"

namespace {

// Splits standard input into lines; a line longer than the cap is refused as a whole.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 1024 * 1024;
  using OnLine = std::function<void(const std::string&)>;
  using OnError = std::function<void(const std::string&)>;
  LineReader(OnLine onLine, OnError onError) : m_onLine(std::move(onLine)), m_onError(std::move(onError)) {}

  void feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') {
        if (m_pending.size() < kMaxLine)
          m_pending += data[i];
        else
          m_overlong = true;
        continue;
      }
      takeLine();
    }
  }
  // End of input: a last line without its line feed still counts.
  void finish() {
    if (!m_pending.empty() || m_overlong) takeLine();
  }

 private:
  void takeLine() {
    if (!m_pending.empty() && m_pending.back() == '\r') m_pending.pop_back();
    if (m_overlong)
      m_onError("ERROR\tline longer than " + std::to_string(kMaxLine) + " bytes");
    else
      m_onLine(m_pending);
    m_pending.clear();
    m_overlong = false;
  }

  OnLine m_onLine;
  OnError m_onError;
  std::string m_pending;
  bool m_overlong = false;
};

}  // namespace

int main(int argc, char** argv) {
  const startup::ParseResult parsed =
      startup::parseSettings(startup::commandLineOf(argc, argv), startup::ProgramKind::Console,
                             QStringLiteral("kestrix-cli ") + QLatin1String(release::kVersion));
  if (const std::optional<int> exitCode = startup::exitCodeBeforeStart(parsed, "kestrix-cli")) return *exitCode;
  if (parsed.settings.verbose) client::EnableVerboseLogging();
  if (const QString missing = parsed.settings.missingSetting(); !missing.isEmpty()) {
    QTextStream(stderr) << "kestrix-cli: missing " << missing << Qt::endl;
    return 2;
  }

  QCoreApplication app(argc, argv);
  platform::SocketLayerScope sockets;
  // Event lines are written in blocks whenever the event loop is about to wait; error lines at once.
  cli::OutputBuffer out(STDOUT_FILENO);
  cli::OutputBuffer err(STDERR_FILENO);
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   [&out] { out.flush(); });
  auto writeError = [&](const std::string& line) {
    out.flush();  // keeps the two streams in the order things happened
    err.line(line);
    err.flush();
  };

  // With --history, made before the component and the client so that it outlives both.
  std::unique_ptr<history::HistoryStore> historyStore;
  if (parsed.settings.history) {
    historyStore = std::make_unique<history::HistoryStore>(parsed.settings.mail);
    QObject::connect(historyStore.get(), &history::HistoryStore::problem, [&](const history::Problem& p) {
      if (p.kind == history::Problem::Kind::MovedAside)
        writeError("ERROR\thistory " + p.path.toStdString() + " was damaged: moved to " + p.movedTo.toStdString() +
                   ", a new one is started");
      else
        writeError("ERROR\thistory not kept from now on (" + p.path.toStdString() +
                   "): " + cli::escape(p.detail.toStdString()));
    });
    historyStore->open(history::databasePathFor(parsed.settings.mail));
  }

  const platform::WorkersEndBeforeExit workersEnd;
  TKestrix kestrix;
  startup::applySettings(kestrix, parsed.settings);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  cli::ConsoleClient client(
      kestrix, [&out](const std::string& line) { out.line(line); }, writeError,
      [&input](int code) {
        input.setEnabled(false);
        QCoreApplication::exit(code);
      });

  cli::bindTlsEvents(
      kestrix, [&out](const std::string& line) { out.line(line); }, writeError, parsed.settings.tlsTrustFirst);
  if (parsed.settings.reconnect) client.enableReconnect();
  if (historyStore) client.keepHistory(*historyStore);

  LineReader reader([&client](const std::string& line) { client.execute(line); }, writeError);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[65536];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      input.setEnabled(false);
      reader.finish();
      client.endOfInput();
      return;
    }
    reader.feed(chunk, static_cast<size_t>(got));
  });

  platform::TTcpClient probe;
  startup::configureProbe(probe, parsed.settings);
  const startup::StartupOutcome start = client.session().startThroughRedirector(probe, parsed.settings.status);
  if (!start.error.empty()) writeError("ERROR\t" + cli::escape(start.error));
  const int code = QCoreApplication::exec();
  out.flush();
  return code;
}
