// The shared settings parser and the start-up sequence: options over an INI file, the password
// rule, the redirector line taken apart, and the probe's bounded wait.
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/str_to_int.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "startup/settings.h"
#include "tests/app/line_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace startup;
using protocol::fromWire;
using protocol::toWire;
using testsupport::LoopbackServer;
using testsupport::pumpUntil;

namespace {

// Checks how options, an INI file and the environment become Settings, and how these are carried
// into the component and the redirector probe. The Settings tests go through parse, which supplies
// the program name and a made-up environment, and compare the outcome, the message and the fields.
// The Startup tests take the result further: applySettings and configureProbe fill the objects,
// the redirector's line replaces Host and Port, and runStartup joins these steps against loopback
// servers. IniFile and ProgramStart hold what must stay alive while a test uses it.
QProcessEnvironment envWith(const QString& password) {
  QProcessEnvironment env;
  // A null string leaves the variable unset, while an empty one that is not null would set it to
  // an empty value.
  if (!password.isNull()) env.insert(QStringLiteral("KESTRIX_PASSWORD"), password);
  return env;
}

// A settings file holding `contents`, in a folder of its own.
class IniFile {
 public:
  explicit IniFile(const char* contents) {
    // The members exist before the constructor's body runs, so path() is usable here. The local
    // QFile closes at the end of the body, which puts the text on disk before a parser opens it.
    // The folder goes away with the object, so an IniFile has to outlive each parse of its path.
    QFile f(path());
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(contents);
  }
  QString path() const { return m_dir.filePath(QStringLiteral("k.ini")); }

 private:
  QTemporaryDir m_dir;
};

// The password defaults to a null string, which means no KESTRIX_PASSWORD at all. The real
// environment of the test run is not consulted, so a variable set there cannot change a result.
ParseResult parse(QStringList args, ProgramKind kind = ProgramKind::Desktop, QString password = QString()) {
  args.prepend(QStringLiteral("kestrix"));
  return parseSettings(args, kind, QStringLiteral("kestrix 1.0.1"), envWith(password));
}

// A component and its redirector probe set up from the options `--redirector 127.0.0.1:port`, as a
// program starts them.
struct ProgramStart {
  explicit ProgramStart(uint16_t redirectorPort) {
    const ParseResult r = parse({"--redirector", "127.0.0.1:" + QString::number(redirectorPort)});
    // ASSERT macros cannot be used in a constructor, so a failed parse is recorded here and the
    // set-up goes on with the settings as they are.
    EXPECT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
    applySettings(k, r.settings);
    configureProbe(probe, r.settings);
  }
  TKestrix k;
  platform::TTcpClient probe;
};

}  // namespace

TEST(Settings, DefaultsAndEveryOption) {
  ParseResult r = parse({});
  ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
  EXPECT_FALSE(r.settings.hasRedirector);
  // With nothing given, parsing still succeeds; what is lacking is told by missingSetting as text
  // for the user. In the full set of options below, the same call returns an empty string.
  EXPECT_EQ(r.settings.missingSetting(), QStringLiteral("--redirector HOST:PORT"));
  EXPECT_EQ(r.settings.typingTimeoutMs, 1000);
  EXPECT_TRUE(r.settings.receipts);
  EXPECT_EQ(r.settings.sendGapMs, 10);
  EXPECT_TRUE(r.settings.avatarDir.endsWith(QStringLiteral("/avatars")));
  EXPECT_TRUE(r.settings.password.empty());

  r = parse({"--redirector",  "mrim.test", "--avatar-host",  "127.0.0.1:8080", "--mail",  "me@host.test",     "--nick",
             "Кеша",          "--support", "help@host.test", "--avatar-dir",   "/tmp/av", "--typing-timeout", "2500",
             "--no-receipts", "--author",  "a@host.test",    "--credit1",      "one",     "--credit2",        "two",
             "--send-gap",    "0"},
            ProgramKind::Desktop, QStringLiteral("сек рет"));
  ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
  const Settings& s = r.settings;
  EXPECT_TRUE(s.hasRedirector);
  EXPECT_EQ(s.redirectorHost, "mrim.test");
  // The option named a host without a port, "mrim.test", so the port falls back to 443.
  EXPECT_EQ(s.redirectorPort, 443);
  EXPECT_EQ(s.avatarHost, "127.0.0.1:8080");
  EXPECT_EQ(s.mail, "me@host.test");
  EXPECT_EQ(s.nick, QStringLiteral("Кеша"));
  EXPECT_EQ(s.support, "help@host.test");
  EXPECT_EQ(s.avatarDir, "/tmp/av");
  EXPECT_EQ(s.typingTimeoutMs, 2500);
  EXPECT_FALSE(s.receipts);
  // Zero is a value of its own here, no gap, and must not be taken for an option left out, which
  // would give 10.
  EXPECT_EQ(s.sendGapMs, 0);
  EXPECT_EQ(s.author, "a@host.test");
  EXPECT_EQ(s.creditLine1, "one");
  EXPECT_EQ(s.creditLine2, "two");
  EXPECT_EQ(s.password, "\xF1\xE5\xEA \xF0\xE5\xF2");  // 1251 bytes, as the login sends them
  EXPECT_TRUE(s.missingSetting().isEmpty());
}

TEST(Settings, HelpVersionAndErrorsComeBackAsText) {
  // One refused or informative command line. inMessage has to occur somewhere in the message, so
  // the wording around it may change freely.
  struct Row {
    const char* name;
    QStringList args;
    ProgramKind kind;
    ParseResult::Outcome outcome;
    const char* inMessage;
  };
  // The rows fix the edges of the accepted values: ports 0 and 65536 are refused, as are a typing
  // timeout of 0 and send gaps of -1 and 60001. Trailing letters, as in 44x and 10ms, make a
  // number invalid instead of being cut off. The rows for status, reconnect and history use
  // options that the console program accepts, so the refusal comes from the program kind.
  const Row rows[] = {
      {"help", {"--help"}, ProgramKind::Desktop, ParseResult::Help, "KESTRIX_PASSWORD"},
      {"version", {"--version"}, ProgramKind::Desktop, ParseResult::Version, "kestrix 1.0.1"},
      {"unknown option", {"--bogus"}, ProgramKind::Desktop, ParseResult::Error, "bogus"},
      {"no password option", {"--password", "x"}, ProgramKind::Desktop, ParseResult::Error, "password"},
      {"status only for console", {"--status", "away"}, ProgramKind::Desktop, ParseResult::Error, "status"},
      {"reconnect only for console", {"--reconnect"}, ProgramKind::Desktop, ParseResult::Error, "reconnect"},
      {"history on only for console", {"--history"}, ProgramKind::Desktop, ParseResult::Error, "history"},
      {"bad status", {"--status", "busy"}, ProgramKind::Console, ParseResult::Error, "busy"},
      {"port not a number", {"--redirector", "h:44x"}, ProgramKind::Desktop, ParseResult::Error, "h:44x"},
      {"port zero", {"--redirector", "h:0"}, ProgramKind::Desktop, ParseResult::Error, "HOST:PORT"},
      {"port too big", {"--redirector", "h:65536"}, ProgramKind::Desktop, ParseResult::Error, "HOST:PORT"},
      {"no host", {"--redirector", ":2041"}, ProgramKind::Desktop, ParseResult::Error, "HOST:PORT"},
      {"typing timeout", {"--typing-timeout", "0"}, ProgramKind::Desktop, ParseResult::Error, "typing"},
      {"negative send gap", {"--send-gap", "-1"}, ProgramKind::Desktop, ParseResult::Error, "send-gap"},
      {"send gap too long", {"--send-gap", "60001"}, ProgramKind::Console, ParseResult::Error, "60001"},
      {"send gap not a number", {"--send-gap", "10ms"}, ProgramKind::Desktop, ParseResult::Error, "10ms"},
      {"stray argument", {"extra"}, ProgramKind::Desktop, ParseResult::Error, "extra"},
      {"missing file", {"--settings", "/nonexistent/k.ini"}, ProgramKind::Desktop, ParseResult::Error, "k.ini"},
  };
  for (const Row& row : rows) {
    const ParseResult r = parse(row.args, row.kind);
    EXPECT_EQ(r.outcome, row.outcome) << row.name;
    EXPECT_TRUE(r.message.contains(QString::fromLatin1(row.inMessage))) << row.name << ": " << r.message.toStdString();
  }
}

// The option blocks of a --help text, each joined into one line: "--name <VALUE>  description".
QStringList helpOptions(const QString& help) {
  QStringList blocks;
  for (const QString& line : help.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    // An indented line starting with a dash opens a block, and another indented line is added to
    // the last one. So "  --mail <M>  the" followed by "      address" becomes "--mail <M>  the
    // address". Lines without indentation, such as headings, are left out, and so is indented text
    // before the first option, since last() must not be called on an empty list.
    if (line.startsWith(QLatin1Char(' ')) && trimmed.startsWith(QLatin1Char('-')))
      blocks << trimmed;
    else if (line.startsWith(QLatin1Char(' ')) && !blocks.isEmpty() && !trimmed.isEmpty())
      blocks.last() += QLatin1Char(' ') + trimmed;
  }
  return blocks;
}

TEST(Settings, HelpGivesEveryOptionItsDefault) {
  for (ProgramKind kind : {ProgramKind::Desktop, ProgramKind::Console}) {
    const QStringList options = helpOptions(parse({"--help"}, kind).message);
    // Guards the loop below: if the help text could not be split into options, the loop would have
    // nothing to look at and the test would pass.
    EXPECT_TRUE(options.filter(QStringLiteral("--redirector")).size() == 1);
    for (const QString& option : options) {
      // Help and version switches only print and end, so they have no default to tell.
      if (option.startsWith(QLatin1String("-h,")) || option.startsWith(QLatin1String("-v,")) ||
          option.startsWith(QLatin1String("--help-all")))
        continue;
      EXPECT_TRUE(option.contains(QLatin1String("default"))) << option.toStdString();
    }
  }
}

TEST(Settings, ConsoleStatusAndRedirectorPort) {
  const ParseResult r =
      parse({"--status", "invisible", "--redirector", "127.0.0.1:2041", "--reconnect"}, ProgramKind::Console);
  ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
  EXPECT_EQ(r.settings.status, Invisible);
  EXPECT_TRUE(r.settings.reconnect);
  // The counterparts without the option show that reconnecting and history are off in the console
  // program until asked for.
  EXPECT_FALSE(parse({}, ProgramKind::Console).settings.reconnect);
  EXPECT_FALSE(parse({}, ProgramKind::Console).settings.history);
  EXPECT_TRUE(parse({"--history"}, ProgramKind::Console).settings.history);
  EXPECT_EQ(r.settings.redirectorHost, "127.0.0.1");
  EXPECT_EQ(r.settings.redirectorPort, 2041);
}

// The window speaks 1.16 with UTF-8 texts unless told 13; the console client keeps 1.13.
TEST(Settings, EachProgramsProtocolRevision) {
  // The file is read when its row is parsed, so the object has to live until the loop below has
  // ended.
  const IniFile ini("protocol=13\n");
  const QString file = ini.path();
  // The window gets UTF-8 along with revision 16 and loses it with 13, from the command line as
  // well as from the file. The console row asks for both with separate options.
  const struct {
    const char* name;
    ProgramKind kind;
    QStringList args;
    int protocol;
    bool utf8;
  } rows[] = {
      {"window default", ProgramKind::Desktop, {}, 16, true},
      {"window at 1.13", ProgramKind::Desktop, {"--protocol", "13"}, 13, false},
      {"window's setting", ProgramKind::Desktop, {"--settings", file}, 13, false},
      {"console default", ProgramKind::Console, {}, 13, false},
      {"console at 1.16", ProgramKind::Console, {"--protocol", "16", "--utf8"}, 16, true},
  };
  for (const auto& row : rows) {
    const ParseResult r = parse(row.args, row.kind);
    ASSERT_EQ(r.outcome, ParseResult::Run) << row.name << ": " << r.message.toStdString();
    EXPECT_EQ(r.settings.protocol, row.protocol) << row.name;
    EXPECT_EQ(r.settings.utf8, row.utf8) << row.name;
  }
  // A number between the two revisions is an error; it is not moved to the nearest one.
  EXPECT_EQ(parse({"--protocol", "15"}).outcome, ParseResult::Error);
}

TEST(Settings, IniFileUnderCommandLine) {
  // The keys are the long option names without dashes, so a switch such as no-receipts is written
  // with the value true and turns receipts off. Mail stands in both places to show which one
  // holds.
  const IniFile ini(
      "redirector=ini.test:2042\nmail=ini@host.test\nno-receipts=true\ntyping-timeout=700\nsend-gap=25\n"
      "password=never-read\n");
  const ParseResult r = parse({"--settings", ini.path(), "--mail", "cli@host.test"});
  ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
  EXPECT_EQ(r.settings.redirectorHost, "ini.test");
  EXPECT_EQ(r.settings.redirectorPort, 2042);
  EXPECT_EQ(r.settings.mail, "cli@host.test");
  EXPECT_FALSE(r.settings.receipts);
  EXPECT_EQ(r.settings.typingTimeoutMs, 700);
  EXPECT_EQ(r.settings.sendGapMs, 25);
  EXPECT_TRUE(r.settings.password.empty());  // a password in a file is ignored
}

// Mend: an INI text value with a comma is read as written, not as an empty list.
TEST(Settings, IniTextWithACommaIsReadAsWritten) {
  const IniFile ini("nick=Smith, John\nauthor=\"a,b\"\n[other]\nmail=x@y.z\n");
  const ParseResult r = parse({"--settings", ini.path()});
  ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
  // The unquoted value keeps both its comma and the space after it, while the quotes around the
  // author's value are not part of the text.
  EXPECT_EQ(r.settings.nick, "Smith, John");
  EXPECT_EQ(r.settings.author, "a,b");
}

TEST(Startup, ApplySettingsGivesTheDesignTimeValues) {
  ParseResult r = parse({"--redirector", "127.0.0.1:2041", "--mail", "me@host.test", "--nick", "Ник"},
                        ProgramKind::Desktop, QStringLiteral("pw"));
  ASSERT_EQ(r.outcome, ParseResult::Run);
  TKestrix k;
  applySettings(k, r.settings);
  EXPECT_EQ(k.Host, "127.0.0.1");
  EXPECT_EQ(k.Port, 2041);
  // The one redirector address goes into both pairs, Host with Port and MRIMHost with MRIMPort.
  // Host and Port are the pair that applyRedirectorLine replaces later.
  EXPECT_EQ(k.MRIMHost, "127.0.0.1");
  EXPECT_EQ(k.MRIMPort, 2041);
  EXPECT_EQ(k.Mail, "me@host.test");
  // The nickname becomes one byte per letter in code page 1251, three for this one, and not the
  // six bytes of UTF-8.
  EXPECT_EQ(k.Caption, "\xCD\xE8\xEA");
  EXPECT_EQ(k.PassWord, "pw");
  EXPECT_EQ(k.PrintInterval, 1000);
  EXPECT_TRUE(k.SendMessageRecvOk);
  EXPECT_EQ(k.SendGap, 10);
}

TEST(Startup, RedirectorLineTakenApart) {
  // One line from the redirector with the state it leaves behind. The panel text is not compared
  // in rows that throw, because no value is returned then.
  struct Row {
    std::string line;
    bool throws;
    std::string host;
    uint16_t port;
    const char* panel;
  };
  // The line is split at its first colon and Host is set before the port is converted, so "a:b:5"
  // leaves Host at "a" and Port at 7 when "b:5" fails. A line without a colon changes neither. The
  // port is kept in 16 bits: 70000 - 65536 gives 4464. An empty host is taken over as it is.
  const Row rows[] = {
      {"192.0.2.10:2041", false, "192.0.2.10", 2041, "Host 192.0.2.10  Port 2041"},
      {":2041", false, "", 2041, "Host   Port 2041"},
      {"192.0.2.10:70000", false, "192.0.2.10", 4464, "Host 192.0.2.10  Port 4464"},
      {"no colon", false, "design", 7, ""},
      {"", false, "design", 7, ""},
      {"a:b:5", true, "a", 7, ""},
      {"192.0.2.10:2041\r", true, "192.0.2.10", 7, ""},
      {"h:", true, "h", 7, ""},
  };
  for (const Row& row : rows) {
    TKestrix k;
    // Recognisable starting values, so a row can tell "left alone" from "set".
    k.Host = "design";
    k.Port = 7;
    if (row.throws) {
      try {
        applyRedirectorLine(k, row.line);
        // Reached when no exception came; without it such a row would pass unnoticed.
        ADD_FAILURE() << "no error for " << row.line;
      } catch (const platform::EConvertError& e) {
        // The message quotes all text after the first colon: 'b:5' for "a:b:5", and a pair of
        // empty quotes for "h:".
        EXPECT_EQ(std::string(e.what()),
                  "'" + row.line.substr(row.line.find(':') + 1) + "' is not a valid integer value");
      }
    } else {
      EXPECT_EQ(applyRedirectorLine(k, row.line), QString::fromLatin1(row.panel)) << row.line;
    }
    EXPECT_EQ(k.Host, row.host) << row.line;
    EXPECT_EQ(k.Port, row.port) << row.line;
  }
}

TEST(Startup, CodePage1251BothWays) {
  EXPECT_EQ(fromWire("\xCF\xF0\xE8\xE2\xE5\xF2"), QStringLiteral("Привет"));
  EXPECT_EQ(toWire(QStringLiteral("Привет")), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(toWire(QStringLiteral("ё№")), "\xB8\xB9");
  // A character outside the code page becomes one question mark, also when it takes two UTF-16
  // units as the emoji does.
  EXPECT_EQ(toWire(QStringLiteral("a日b😀c")), "a?b?c");
  // 0x1A is the ASCII substitute character. As part of the text it has to go through unchanged and
  // not be mistaken for a failed conversion.
  EXPECT_EQ(toWire(QString(QChar(0x1A))), "\x1A");
}

// The probe reads the line, the session starts towards it, and the first packet is the greeting.
TEST(Startup, ProbeThenSessionToTheProbedServer) {
  LoopbackServer session;
  // The line names the loopback session server's own port, so a greeting arriving there proves
  // that the session used the probed address and not the configured one.
  apptest::LineServer redirector("127.0.0.1:" + std::to_string(session.port()) + "\n");
  ProgramStart program(redirector.port());
  TKestrix& k = program.k;
  platform::TTcpClient& probe = program.probe;
  // Must come before runStartup, which raises the request that this binding answers by opening the
  // session.
  bindSessionStart(k);
  const StartupOutcome start = runStartup(k, probe, OnLine);
  EXPECT_EQ(start.panel, QStringLiteral("Host 127.0.0.1  Port ") + QString::number(session.port()));
  EXPECT_TRUE(start.error.empty());
  EXPECT_FALSE(probe.Connected());
  EXPECT_EQ(k.FStatus, OnLine);
  auto packets = session.waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
}

// A bad port text (a CRLF line end) stops nothing: the error comes back, Host and Port stay as
// configured, and the session starts as when the probe gets nothing.
TEST(Startup, BadPortTextStillStartsTheSession) {
  // The line is read up to the line feed and the carriage return stays in the port text, which is
  // why the error quotes it after 2041.
  apptest::LineServer redirector("127.0.0.1:2041\r\n");
  ProgramStart program(redirector.port());
  TKestrix& k = program.k;
  platform::TTcpClient& probe = program.probe;
  int requested = 0;
  // A counter takes the place of bindSessionStart, so the test sees that the session was asked for
  // without opening one.
  k.OnRequestHost = [&](TObject*) { ++requested; };
  const StartupOutcome start = runStartup(k, probe, Away);
  EXPECT_EQ(start.error, "'2041\r' is not a valid integer value");
  EXPECT_TRUE(start.panel.isEmpty());
  EXPECT_EQ(k.Host, "127.0.0.1");
  EXPECT_EQ(k.Port, redirector.port());
  EXPECT_EQ(requested, 1);
  EXPECT_EQ(k.FStatus, Away);
  EXPECT_TRUE(pumpUntil([&] { return redirector.accepted() == 2; }));  // the component's own request
}

// A redirector that accepts and never answers holds up the start only for the probe's bounded wait.
TEST(Startup, SilentRedirectorDoesNotHangTheStart) {
  apptest::LineServer silent("", true);
  TKestrix k;
  k.Host = "design";
  k.Port = 7;
  platform::TTcpClient probe;
  probe.RemoteHost = "127.0.0.1";
  probe.RemotePort = silent.port();
  // The limit is set short to keep the test quick. When it runs out the probe yields an empty line
  // and closes its connection; an empty line is the case that applyRedirectorLine leaves without
  // effect.
  probe.TimeoutMs = 300;
  EXPECT_TRUE(probeRedirector(probe).empty());
  EXPECT_FALSE(probe.Connected());
  EXPECT_EQ(silent.accepted(), 1);
  EXPECT_EQ(k.Host, "design");
}
