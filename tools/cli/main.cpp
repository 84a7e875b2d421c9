// kestrix-cli: the console client. The same options and start-up as the desktop program, then one
// line per component event on stdout and one component operation per line on stdin.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <string>

#include "startup/settings.h"
#include "startup/startup.h"
#include "platform/socket_layer.h"
#include "platform/str_to_int.h"
#include "platform/tcp_client.h"
#include "tools/cli/console_client.h"
#include "tools/cli/line_protocol.h"

namespace {

void WriteLine(FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// Splits standard input into lines; a line longer than the cap is refused as a whole.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 1024 * 1024;
  template <typename OnLine>
  void Feed(const char* data, size_t n, OnLine onLine) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') {
        if (pending_.size() < kMaxLine) pending_ += data[i];
        else overlong_ = true;
        continue;
      }
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (overlong_) WriteLine(stderr, "ERROR\tline longer than " + std::to_string(kMaxLine) + " bytes");
      else onLine(pending_);
      pending_.clear();
      overlong_ = false;
    }
  }

 private:
  std::string pending_;
  bool overlong_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const startup::ParseResult parsed =
      startup::parseSettings(arguments, startup::ProgramKind::Console, QStringLiteral("kestrix-cli 1.0.1"));
  if (parsed.outcome == startup::ParseResult::Help || parsed.outcome == startup::ParseResult::Version) {
    QTextStream(stdout) << parsed.message << Qt::endl;
    return 0;
  }
  if (parsed.outcome == startup::ParseResult::Error) {
    QTextStream(stderr) << "kestrix-cli: " << parsed.message << Qt::endl;
    return 2;
  }
  if (const QString missing = parsed.settings.missingSetting(); !missing.isEmpty()) {
    QTextStream(stderr) << "kestrix-cli: missing " << missing << Qt::endl;
    return 2;
  }

  QCoreApplication app(argc, argv);
  platform::SocketLayerScope sockets;
  TKestrix kestrix;
  startup::applySettings(kestrix, parsed.settings);
  cli::ConsoleClient client(
      kestrix, [](const std::string& line) { WriteLine(stdout, line); },
      [](const std::string& line) { WriteLine(stderr, line); }, [] { QCoreApplication::quit(); });

  LineReader reader;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[65536];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();  // end of input ends the program
      return;
    }
    reader.Feed(chunk, static_cast<size_t>(got), [&](const std::string& line) { client.Execute(line); });
  });

  platform::TTcpClient probe;
  startup::configureProbe(probe, parsed.settings);
  try {
    startup::runStartup(kestrix, probe, parsed.settings.status);
  } catch (const platform::EConvertError& e) {
    // As at the desktop program's start: no session is started; commands may still start one.
    WriteLine(stderr, "ERROR\t" + cli::Escape(e.what()));
  }
  return QCoreApplication::exec();
}
