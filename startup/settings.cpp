/*
 * Turns the command line, an optional INI file and the password's environment variable into a
 * ParseResult that says whether to run, print a text or stop. One option table feeds the parser
 * with the rows meant for the program at hand. parseSettings() then looks settings up through
 * small lambdas that ask the command line first and the INI file second, and record the found keys
 * in settings.given. A bad value returns at once with a message, and the outcome becomes Run at
 * the very end. exitCodeBeforeStart() turns the other outcomes into output and an exit code.
 */
#include "startup/settings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <memory>

#include "protocol/cp1251.h"

namespace startup {

using protocol::fromWire;
using protocol::toWire;
namespace {

// The text after "key=" in the INI file's general part, as written: QSettings reads a value with a
// comma as a list of strings, which would lose the text ("Smith, John").
QString rawIniText(const QString& file, const QString& key) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  // Keys that stand before the first section header count as general too.
  bool general = true;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      general = line.compare(QLatin1String("[General]"), Qt::CaseInsensitive) == 0;
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // The key must match in case, and the first matching line wins. A line without '=' is skipped.
    if (!general || equals < 0 || line.left(equals).trimmed() != key) continue;
    QString text = line.mid(equals + 1).trimmed();
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    // Escape sequences inside the text stay as written.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
      text = text.mid(1, text.size() - 2);
    return text;
  }
  return QString();
}

// One row of the option table. With both flags false the option is offered to both programs.
struct OptionEntry {
  const char* name;
  const char* valueName;  // nullptr for a switch
  const char* description;
  bool consoleOnly;
  bool desktopOnly = false;
};

// Each name serves both as the command-line option and as the key parseSettings() looks up, so a
// new option needs a row here and a lookup there. The defaults in the descriptions are plain text
// and have to be kept in step with the code by hand. "protocol" has two rows with different help;
// their flags let one of them through for each program, as the parser refuses a name added twice.
constexpr OptionEntry kOptions[] = {
    {"settings", "FILE", "Read settings from this INI file; options on the command line win (default: none).", false},
    {"redirector", "HOST:PORT",
     "The redirector of the messaging service, port 443 unless given (default: the desktop program's remembered one; "
     "the console client needs it).",
     false},
    {"avatar-host", "HOST[:PORT]",
     "The web server that serves avatars (default: the desktop program's remembered one; without it no avatar is "
     "fetched).",
     false},
    {"mail", "ADDRESS",
     "The account's e-mail address (default: the desktop program's remembered one, else the login dialog asks).",
     false},
    {"nick", "NAME", "The nickname sent with the login (default: the desktop program's remembered one, else empty).",
     false},
    {"support", "ADDRESS", "The service's support account, whose avatar is not fetched (default: none).", false},
    {"avatar-dir", "DIR", "Folder for the downloaded avatars (default: the cache folder + /avatars).", false},
    {"typing-timeout", "MS", "Milliseconds after which a contact's typing notice ends (default 1000).", false},
    {"no-receipts", nullptr, "Do not acknowledge received messages to the server (default: they are acknowledged).",
     false},
    {"send-gap", "MS", "Least milliseconds between two packets sent (default 10; 0 sends each at once).", false},
    {"verbose", nullptr,
     "Log the session's decisions to standard error, never a password or a message text (default: off).", false},
    {"author", "ADDRESS", "The author's e-mail address shown in the About box (default: none).", false},
    {"credit1", "TEXT", "The first credit line of the About box (default: empty).", false},
    {"credit2", "TEXT", "The second credit line of the About box (default: empty).", false},
    {"status", "online|away|invisible", "The status to sign in with (default online).", true},
    {"no-notifications", nullptr,
     "Show no desktop notification for a message that comes while the window is inactive (default: shown).", false,
     true},
    {"auto-authorize", nullptr,
     "Grant every incoming authorization request without asking (default: each request is shown with Allow and "
     "Decline).",
     false, true},
    {"no-history", nullptr,
     "Keep no conversation history (default: kept in ~/.local/share/Kestrix/ADDRESS/history.sqlite).", false, true},
    {"tls", "off|preferred|required",
     "TLS on the session: off (never asked for), preferred (asked for; a server without it gets the session in the "
     "clear) or required (no session without it) (default preferred).",
     false},
    {"tls-pin", "SHA256HEX",
     "The SHA-256 fingerprint of the server's certificate, for one the system's store does not vouch for (default: "
     "none).",
     false},
    {"tls-trust-first", nullptr,
     "Trust a certificate nobody vouches for when no pin is given, and print its fingerprint as TlsPinned (default: "
     "such a certificate ends the session).",
     true},
    {"reconnect", nullptr,
     "After a session ends unasked, start a new one after 1 s, then 2 s, 4 s, ... up to 5 min (default: off).", true},
    {"protocol", "13|16",
     "The protocol revision: 13 (code page 1251, the default) or 16 (UTF-16 texts, status types and texts).", true},
    {"protocol", "13|16",
     "The protocol revision: 16 (every script and emoji, status types and texts; the default) or 13 (code page "
     "1251 only, for servers of that revision).",
     false, true},
    {"utf8", nullptr,
     "Carry every text as UTF-8 between the console and the session, so nothing is lost to code page 1251 "
     "(default: off).",
     true},
    {"history", nullptr,
     "Keep the conversations in the account's history database, ~/.local/share/Kestrix/ADDRESS/history.sqlite "
     "(default: off).",
     true},
};

// Case and surrounding blanks do not matter, so " Away " is accepted. On an unknown word `status`
// keeps its value and the caller reports the error; "offline" is such a word.
bool parseStatus(const QString& text, TStatusClient& status) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("online"))
    status = OnLine;
  else if (t == QLatin1String("away"))
    status = Away;
  else if (t == QLatin1String("invisible"))
    status = Invisible;
  else
    return false;
  return true;
}

// Like parseStatus(), this leaves `tls` as it was when the word is unknown.
bool parseTls(const QString& text, TTlsSetting& tls) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("off"))
    tls = TTlsSetting::Off;
  else if (t == QLatin1String("preferred"))
    tls = TTlsSetting::Preferred;
  else if (t == QLatin1String("required"))
    tls = TTlsSetting::Required;
  else
    return false;
  return true;
}

// Hex digits in any case, with or without ':' between the bytes; kept as lowercase hex.
bool parsePin(const QString& text, QString& pin) {
  QString hex = text.trimmed().toLower();
  hex.remove(QLatin1Char(':'));
  // A SHA-256 digest has 32 bytes, so 64 digits must remain. A fingerprint written as 32 pairs
  // with colons has 95 characters and comes down to 64 here.
  if (hex.size() != 64) return false;
  for (const QChar c : hex)
    if (!c.isDigit() && (c < QLatin1Char('a') || c > QLatin1Char('f'))) return false;
  // Written after every check, so a refused text leaves the earlier pin in place.
  pin = hex;
  return true;
}

}  // namespace

// The redirector is the one setting asked for here. The result is the option to show to the user,
// or a null string when it was given.
QString Settings::missingSetting() const {
  return hasRedirector ? QString() : QStringLiteral("--redirector HOST:PORT");
}

// Splits "host:port" or a bare host, which gets the default port. `host` and `port` are written on
// success alone, so a caller's values survive a refused text.
bool splitHostPort(const QString& text, uint16_t defaultPort, QString& host, uint16_t& port) {
  const QString t = text.trimmed();
  // Splitting at the last colon leaves any earlier one in the host part, which the check further
  // down refuses. A bare IPv6 address such as "::1" therefore fails instead of being read as a
  // host with port 1.
  const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
  QString h = colon < 0 ? t : t.left(colon);
  uint16_t p = defaultPort;
  if (colon >= 0) {
    const QString portText = t.mid(colon + 1);
    bool ok = false;
    const uint value = portText.toUInt(&ok, 10);
    // Keeps the port to digits, so a sign or a blank in it fails whatever toUInt() makes of it.
    // "host:" fails as well, since an empty port is not replaced by the default.
    for (QChar c : portText) ok = ok && c.isDigit();
    if (!ok || value < 1 || value > 65535) return false;
    p = static_cast<uint16_t>(value);
  }
  if (h.isEmpty() || h.contains(QLatin1Char(':')) || h.contains(QLatin1Char('/')) || h.contains(QLatin1Char(' ')))
    return false;
  host = h;
  port = p;
  return true;
}

ParseResult parseSettings(const QStringList& arguments, ProgramKind kind, const QString& versionLine,
                          const QProcessEnvironment& environment) {
  ParseResult result;
  QCommandLineParser parser;
  parser.setApplicationDescription(kind == ProgramKind::Desktop ? QStringLiteral("Kestrix, an MRIM messenger.")
                                                                : QStringLiteral("Kestrix console client."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  // Options of the other program are not registered, so using one on the command line is an
  // unknown-option error and it does not show in the help.
  for (const OptionEntry& option : kOptions) {
    if (option.consoleOnly && kind != ProgramKind::Console) continue;
    if (option.desktopOnly && kind != ProgramKind::Desktop) continue;
    if (option.valueName)
      parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), QString::fromLatin1(option.description),
                                          QString::fromLatin1(option.valueName)));
    else
      parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), QString::fromLatin1(option.description)));
  }
  // parse() reports a failure and returns, where process() would print and exit by itself. That is
  // why help, version and errors are handled by hand below.
  if (!parser.parse(arguments)) {
    result.message = parser.errorText();
    return result;
  }
  // Help comes before the version, the stray arguments and the settings file, so it is shown even
  // when one of those would be refused.
  if (parser.isSet(help)) {
    result.outcome = ParseResult::Help;
    QString text = parser.helpText();
    // Parsing may run before the application object exists, which names the program here.
    if (!arguments.isEmpty())
      text.replace(QStringLiteral("<executable_name>"), QFileInfo(arguments.first()).fileName());
    result.message =
        text + (kind == ProgramKind::Desktop
                    ? QStringLiteral("\nThe password is read from the environment variable KESTRIX_PASSWORD, or from "
                                     "the desktop's keyring when \"Запомнить пароль\" was ticked, or typed into the "
                                     "login dialog; it is never written to a file.\n"
                                     "The last account signed in with is remembered in ~/.config/Kestrix/kestrix.conf; "
                                     "options and the --settings file win over it.\n")
                    : QStringLiteral("\nThe password is read from the environment variable KESTRIX_PASSWORD; it is "
                                     "never stored.\n"));
    return result;
  }
  if (parser.isSet(version)) {
    result.outcome = ParseResult::Version;
    result.message = versionLine;
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.message = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
    return result;
  }

  // A value from the command line, else from the INI file, else absent.
  std::unique_ptr<QSettings> ini;
  // The file's name is taken from the command line alone. The file has to be open before the
  // lookups below run, because they fall back to `ini`.
  if (parser.isSet(QStringLiteral("settings"))) {
    const QString file = parser.value(QStringLiteral("settings"));
    // Checked separately because QSettings treats a missing file as an empty one and reports no
    // error.
    if (!QFileInfo(file).isReadable()) {
      result.message = QStringLiteral("Cannot read the settings file %1").arg(file);
      return result;
    }
    ini = std::make_unique<QSettings>(file, QSettings::IniFormat);
    if (ini->status() != QSettings::NoError) {
      result.message = QStringLiteral("The settings file %1 is not a valid INI file").arg(file);
      return result;
    }
  }
  // Returns whether the setting was found. If it was not, `out` is left alone, which is how
  // defaults survive. With --nick A and nick=B in the file the result is A, and the file is not
  // asked.
  auto value = [&](const char* name, QString& out) {
    const QString key = QString::fromLatin1(name);
    if (parser.isSet(key)) {
      out = parser.value(key);
      result.settings.given << key;
      return true;
    }
    if (ini && ini->contains(key)) {
      result.settings.given << key;
      const QVariant stored = ini->value(key);
      // Just a value that QSettings split at commas is read again as raw text; others keep the
      // unescaping QSettings has done.
      out = stored.typeId() == QMetaType::QStringList ? rawIniText(ini->fileName(), key) : stored.toString();
      return true;
    }
    return false;
  };
  // False, with the message set, for a value that is not a whole number of milliseconds in range.
  auto milliseconds = [&](const char* name, int least, int most, int& out) {
    QString text;
    // An absent setting counts as success and leaves the default in `out`.
    if (!value(name, text)) return true;
    bool ok = false;
    const int ms = text.trimmed().toInt(&ok);
    // Both limits are allowed values. Text after the number, as in "10ms", makes toInt() fail.
    if (!ok || ms < least || ms > most) {
      // The user's text is filled in last, so a "%1" typed in it is not taken for a placeholder.
      result.message = QStringLiteral("--%1 wants milliseconds from %2 to %3, not \"%4\"")
                           .arg(QLatin1String(name))
                           .arg(least)
                           .arg(most)
                           .arg(text);
      return false;
    }
    out = ms;
    return true;
  };
  // A switch is on if either source sets it. The command line has no form for "off", so it cannot
  // undo a true value in the INI file. A false value there counts as not given and is not
  // recorded.
  auto flag = [&](const char* name) {
    const QString key = QString::fromLatin1(name);
    const bool set = parser.isSet(key) || (ini && ini->contains(key) && ini->value(key).toBool());
    if (set) result.settings.given << key;
    return set;
  };

  Settings& s = result.settings;
  QString text;
  // An absent redirector is no error here: hasRedirector stays unset and missingSetting() names
  // the option.
  if (value("redirector", text)) {
    if (!splitHostPort(text, 443, s.redirectorHost, s.redirectorPort)) {
      result.message = QStringLiteral("--redirector wants HOST:PORT, not \"%1\"").arg(text);
      return result;
    }
    s.hasRedirector = true;
  }
  if (value("avatar-host", text)) {
    QString host;
    uint16_t port = 80;
    if (!splitHostPort(text, 80, host, port)) {
      result.message = QStringLiteral("--avatar-host wants HOST[:PORT], not \"%1\"").arg(text);
      return result;
    }
    // The default port is dropped, so "host" and "host:80" are stored alike, while "host:8080"
    // keeps its port.
    s.avatarHost = port == 80 ? host : host + QLatin1Char(':') + QString::number(port);
  }
  // The results are ignored on purpose of the lookup's contract: an absent text leaves the field's
  // default.
  value("mail", s.mail);
  value("nick", s.nick);
  value("support", s.support);
  value("author", s.author);
  value("credit1", s.creditLine1);
  value("credit2", s.creditLine2);
  // An empty folder name is treated like an absent one, so the avatars do not end up in a path
  // relative to nothing.
  if (!value("avatar-dir", s.avatarDir) || s.avatarDir.isEmpty())
    s.avatarDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/avatars");
  if (!milliseconds("typing-timeout", 1, 3600000, s.typingTimeoutMs)) return result;
  s.receipts = !flag("no-receipts");
  s.verbose = flag("verbose");
  // Zero is allowed here, unlike for the typing time-out, and turns the gap off.
  if (!milliseconds("send-gap", 0, 60000, s.sendGapMs)) return result;
  // The parser knows this switch in the desktop program alone, so the kind is tested before the
  // lookup. The console client keeps the field's default.
  if (kind == ProgramKind::Desktop) s.notifications = !flag("no-notifications");
  // The kind test comes first here and in the similar lines below. It avoids asking the parser for
  // an option it was not given, and it makes one program ignore the other's key in a shared INI
  // file.
  s.autoAuthorize = kind == ProgramKind::Desktop && flag("auto-authorize");
  // This key sits in the file's [window] section and has no command-line option, so it is read
  // from `ini` directly instead of through value().
  const QString closeToTrayKey = QStringLiteral("window/closeToTray");
  if (kind == ProgramKind::Desktop && ini && ini->contains(closeToTrayKey)) {
    s.closeToTray = ini->value(closeToTrayKey).toBool();
    s.given << closeToTrayKey;
  }
  s.reconnect = kind == ProgramKind::Console && flag("reconnect");
  // The window speaks today's revision; the console client keeps the bytes its scripts depend on.
  s.protocol = kind == ProgramKind::Desktop ? 16 : 13;
  // Has to be settled before utf8 below, which the desktop program derives from the revision. In
  // the console client the two are independent: revision 16 without --utf8 leaves utf8 false.
  if (value("protocol", text)) {
    const QString revision = text.trimmed();
    if (revision != QLatin1String("13") && revision != QLatin1String("16")) {
      result.message = QStringLiteral("--protocol wants 13 or 16, not \"%1\"").arg(text);
      return result;
    }
    s.protocol = revision.toInt();
  }
  // The window's component carries UTF-8 at 1.16; at 1.13 it stays code page 1251, as designed.
  s.utf8 = kind == ProgramKind::Desktop ? s.protocol == 16 : flag("utf8");
  // The two programs have opposite defaults: the console client keeps a history when asked to, the
  // window unless told not to.
  s.history = kind == ProgramKind::Console ? flag("history") : !flag("no-history");
  if (kind == ProgramKind::Console && value("status", text) && !parseStatus(text, s.status)) {
    result.message = QStringLiteral("--status wants online, away or invisible, not \"%1\"").arg(text);
    return result;
  }
  // tlsChosen tells an explicit choice from the default, so "--tls preferred" differs from no
  // option at all even though both name the same mode.
  s.tlsChosen = value("tls", text);
  if (s.tlsChosen && !parseTls(text, s.tls)) {
    result.message = QStringLiteral("--tls wants off, preferred or required, not \"%1\"").arg(text);
    return result;
  }
  // A key present with an empty value is an error, not "no pin", because an empty text does not
  // have 64 digits.
  if (value("tls-pin", text) && !parsePin(text, s.tlsPin)) {
    result.message = QStringLiteral("--tls-pin wants the 64 hexadecimal digits of a SHA-256 fingerprint");
    return result;
  }
  s.tlsTrustFirst = kind == ProgramKind::Console && flag("tls-trust-first");
  // Taken from the environment alone and converted by toWire(). As it is read after the last
  // check, a result returned early carries no password, and settings.given does not mention it.
  s.password = toWire(environment.value(QStringLiteral("KESTRIX_PASSWORD")));
  result.outcome = ParseResult::Run;
  return result;
}

// The program's name stays as the first element: the parser expects and skips it, and the help
// text shows it. The bytes are decoded in the locale's encoding.
QStringList commandLineOf(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// No value means the program goes on. Help and version go to standard output with code 0, an error
// to standard error with code 2, so scripts can tell them apart.
std::optional<int> exitCodeBeforeStart(const ParseResult& parsed, const char* program) {
  switch (parsed.outcome) {
    case ParseResult::Run: return std::nullopt;
    case ParseResult::Help:
    case ParseResult::Version: QTextStream(stdout) << parsed.message << Qt::endl; return 0;
    case ParseResult::Error: break;
  }
  QTextStream(stderr) << program << ": " << parsed.message << Qt::endl;
  return 2;
}

}  // namespace startup
