// The settings shared by the desktop program and the console client: command-line options over an
// optional INI file (--settings FILE, keys named like the long options), plus the password, which
// is taken from the environment variable KESTRIX_PASSWORD only and never written anywhere.
// parseSettings never exits: --help, --version and errors come back as a result with a text.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"

namespace startup {

// Which program parses: only the console client offers --status and --reconnect.
enum class ProgramKind { Desktop, Console };

struct Settings {
  bool hasRedirector = false;
  QString redirectorHost;
  uint16_t redirectorPort = 443;
  QString avatarHost;  // "host" or "host:port"; empty: no avatars are fetched
  QString mail;
  QString nick;
  QString support;
  QString avatarDir;
  int typingTimeoutMs = 1000;
  bool receipts = true;
  bool verbose = false;  // the kestrix.* logging categories on
  int sendGapMs = 10;    // least time between two packets of a session; 0: no pacing
  QString author;
  QString creditLine1;
  QString creditLine2;
  TStatusClient status = OnLine;           // console client only
  bool notifications = true;               // desktop program only
  bool autoAuthorize = false;              // desktop program only: grant authorization requests unasked
  bool reconnect = false;                  // console client only; the desktop program always reconnects
  int protocol = 13;                       // the protocol revision, 13 or 16 (the desktop program's default 16)
  bool utf8 = false;                       // the component's texts in UTF-8 (the desktop program's at 1.16)
  TTlsSetting tls = TKestrix::InitialTls;  // made before --tls is read
  bool tlsChosen = false;                  // --tls was given (options or the --settings file)
  QString tlsPin;                          // SHA-256 of the server's certificate, 64 hex digits; empty: none
  bool tlsTrustFirst = false;              // console client only: an unvouched certificate is taken and its pin printed
  bool history = false;                    // keep conversations (--history; the window unless --no-history)
  // Desktop program only, from its settings dialog (no options): the alert sound, whether the start
  // signs in and whether closing the window leaves it in the tray (where one exists; the --settings
  // file's window/closeToTray).
  bool sounds = true;
  bool startSignedIn = true;
  bool closeToTray = true;
  // The names of the options the command line or the --settings file gave ("typing-timeout", ...):
  // what they say wins over what the program remembers.
  QStringList given;
  // From KESTRIX_PASSWORD; code page 1251 bytes as the login sends them. Never print or store it.
  std::string password;

  // The option a program cannot start its session without, or empty when none is missing.
  QString missingSetting() const;
};

struct ParseResult {
  enum Outcome { Run, Help, Version, Error };
  Outcome outcome = Error;
  Settings settings;
  QString message;  // help text, version line or error text
};

// arguments include the program name first, as QCoreApplication::arguments() gives them.
ParseResult parseSettings(const QStringList& arguments, ProgramKind kind, const QString& versionLine,
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// A program's own arguments, the program name first, as parseSettings takes them.
QStringList commandLineOf(int argc, char** argv);

// What a program does with a result other than Run before it starts: prints the help or version
// text to standard output (exit code 0) or "program: error" to standard error (exit code 2). Nothing
// for Run.
std::optional<int> exitCodeBeforeStart(const ParseResult& parsed, const char* program);

// "HOST:PORT" with a decimal port 1..65535; without ":PORT" the default port is used.
bool splitHostPort(const QString& text, uint16_t defaultPort, QString& host, uint16_t& port);

}  // namespace startup
