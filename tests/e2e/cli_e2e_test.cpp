// kestrix-cli as a child process, through its line protocol, against the local service.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"
#include "tools/cli/line_protocol.h"

using namespace e2e;
using testsupport::pumpUntil;

namespace {

class CliProcess {
 public:
  CliProcess(const QStringList& args, const QString& password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRIX_PASSWORD", password);
    m_process.setProcessEnvironment(env);
    m_process.start(KESTRIX_CLI_PATH, args);
  }
  ~CliProcess() {
    if (m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }
  void write(const std::string& line) { writeRaw(line + "\n"); }
  void writeRaw(const std::string& bytes) {
    m_process.write(bytes.data(), static_cast<qint64>(bytes.size()));
    m_process.waitForBytesWritten(5000);
  }
  void closeInput() { m_process.closeWriteChannel(); }
  // Pumps until a line of stdout (or stderr) starts with `prefix`; returns it, or "" on time-out.
  std::string waitFor(const std::string& prefix, bool onStderr = false) {
    std::string found;
    pumpUntil([&] {
      collect();
      for (const std::string& l : onStderr ? m_err : m_out)
        if (l.rfind(prefix, 0) == 0) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }
  bool has(const std::string& prefix) {
    collect();
    for (const std::string& l : m_out)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int count(const std::string& line) {
    collect();
    return static_cast<int>(std::count(m_out.begin(), m_out.end(), line));
  }
  int waitForExit() {
    if (!pumpUntil([&] { return m_process.state() == QProcess::NotRunning; })) return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  }
  const std::vector<std::string>& out() {
    collect();
    return m_out;
  }
  const std::vector<std::string>& err() {
    collect();
    return m_err;
  }

 private:
  static void split(QByteArray bytes, std::string& pending, std::vector<std::string>& lines) {
    pending += bytes.toStdString();
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  void collect() {
    split(m_process.readAllStandardOutput(), m_outPending, m_out);
    split(m_process.readAllStandardError(), m_errPending, m_err);
  }
  QProcess m_process;
  std::string m_outPending, m_errPending;
  std::vector<std::string> m_out, m_err;
};

QStringList args(const RunningServer& server, const QString& mail, QStringList extra = {}) {
  return QStringList{"--redirector",     QString("127.0.0.1:%1").arg(server.ports().redirector),
                     "--mail",           mail,
                     "--typing-timeout", "300"} +
         extra;
}

}  // namespace

TEST(CliE2E, TwoConsoleClientsTalkThroughTheLineProtocol) {
  RunningServer server;
  CliProcess alice(args(server, "alice@kestrix.test", {"--nick", "Алиса"}), "pw-alice");
  // The desktop program's start: redirector probe, RequestHost with Connect, greeting and login.
  ASSERT_NE(alice.waitFor("OnSuccesAuthorize"), "");
  EXPECT_TRUE(alice.has("OnRequestHost"));
  EXPECT_TRUE(alice.has("OnConnection"));
  EXPECT_TRUE(alice.has("OnConnect"));
  EXPECT_TRUE(alice.has("OnHello"));
  ASSERT_NE(alice.waitFor("OnEndRequestContactList"), "");
  EXPECT_TRUE(alice.has("OnContactGroup\t0\tДрузья"));
  EXPECT_TRUE(alice.has("OnContact\t0\tbob@kestrix.test\tБоб\tOffLine\tclNormal"));
  EXPECT_TRUE(alice.has("OnContact\t1\techo@kestrix.test\tЭхо\tOnLine\tclNormal"));
  EXPECT_TRUE(alice.has("OnMailBoxStatus\t2"));
  EXPECT_TRUE(alice.has("OnKeyRead\tMRIM.NICKNAME\tАлиса"));
  // The component's own redirector answer arrives too; its Connect does nothing on an open session.
  EXPECT_EQ(alice.waitFor("OnRecievedHost"), "OnRecievedHost\t127.0.0.1\t" + std::to_string(server.ports().server));

  CliProcess bob(args(server, "bob@kestrix.test", {"--status", "away", "--no-receipts"}), "pw-bob");
  ASSERT_NE(bob.waitFor("OnSuccesAuthorize"), "");
  ASSERT_NE(alice.waitFor("OnStatusChange\tbob@kestrix.test\tAway"), "");

  // Escaped TAB and LF travel inside one field, in code page 1251 on the wire and UTF-8 here.
  alice.write("SendMessage\tbob@kestrix.test\tПривет\\tмир\\nвторая строка \\\\ конец");
  const std::string got = bob.waitFor("OnMessage\t");
  const std::vector<std::string> fields = [&] {
    std::string error;
    return cli::splitLine(got, error).value_or(std::vector<std::string>{});
  }();
  ASSERT_EQ(fields.size(), 5u) << got;
  EXPECT_EQ(fields[2], "alice@kestrix.test");
  EXPECT_EQ(fields[3], "Привет\tмир\nвторая строка \\ конец");
  EXPECT_EQ(fields[4], "False");
  ASSERT_NE(alice.waitFor("OnMessageSended\t0\t"), "");
  EXPECT_EQ(server.stat("receipts"), 0);  // bob runs with --no-receipts

  bob.write("SendTyping\talice@kestrix.test");
  const std::string begin = alice.waitFor("OnContactBeginPrint\t");
  EXPECT_NE(begin.find("\tbob@kestrix.test\t "), std::string::npos) << begin;  // the notice's text is one space
  const std::string end = alice.waitFor("OnContactEndPrint\t");
  EXPECT_NE(end.find("\tbob@kestrix.test\t"), std::string::npos) << end;
  bob.write("SendMessage\talice@kestrix.test\tи тебе привет");
  ASSERT_NE(alice.waitFor("OnMessage\t"), "");
  // alice acknowledges both the typing notice and the message.
  ASSERT_TRUE(pumpUntil([&] { return server.stat("receipts") == 2; }));

  bob.write("SetStatus\tOnLine");
  ASSERT_NE(alice.waitFor("OnStatusChange\tbob@kestrix.test\tOnLine"), "");
  alice.write("RemoveContact\tbob@kestrix.test\t\t0\t0");
  ASSERT_NE(alice.waitFor("OnModifyContact\t0\t0\tbob@kestrix.test\t"), "");

  // Malformed commands: one ERROR line each on stderr, nothing else happens.
  const char* bad[] = {"Bogus",
                       "SetStatus\tBusy",
                       "RemoveContact\ta@b",
                       "RemoveContact\ta@b\t\tx\t0",
                       "SendMessage\tbob@kestrix.test\tbad \\q escape",
                       "Connect\textra"};
  for (const char* line : bad) alice.write(line);
  ASSERT_TRUE(pumpUntil([&] { return alice.err().size() >= std::size(bad); }));
  for (const std::string& e : alice.err()) EXPECT_EQ(e.rfind("ERROR\t", 0), 0u) << e;
  EXPECT_EQ(alice.err().size(), std::size(bad));

  // quit and end of input both end the program cleanly.
  bob.write("quit");
  EXPECT_EQ(bob.waitForExit(), 0);
  ASSERT_NE(alice.waitFor("OnMessageSended\t"), "");
  alice.closeInput();
  EXPECT_EQ(alice.waitForExit(), 0);
}

TEST(CliE2E, WrongPasswordIsReportedAndOptionsAreChecked) {
  RunningServer server;
  CliProcess wrong(args(server, "alice@kestrix.test"), "not-it");
  EXPECT_EQ(wrong.waitFor("OnErrorAuthorize"), "OnErrorAuthorize\tInvalid login");
  EXPECT_NE(wrong.waitFor("OnDisconnect"), "");
  wrong.write("quit");
  EXPECT_EQ(wrong.waitForExit(), 0);

  CliProcess noServer(QStringList{"--mail", "alice@kestrix.test"}, "x");
  EXPECT_EQ(noServer.waitForExit(), 2);
  CliProcess badStatus(args(server, "alice@kestrix.test", {"--status", "busy"}), "x");
  EXPECT_EQ(badStatus.waitForExit(), 2);
  EXPECT_NE(badStatus.waitFor("kestrix-cli: --status", true), "");
}

// Commands piped in at the start wait for the sign-in, in order; a last line without a line feed
// still runs; held commands that cannot go out make the exit code say so.
TEST(CliE2E, PipedCommandsGoOutAfterTheSignIn) {
  RunningServer server;
  Peer bob(server, "bob@kestrix.test", "pw-bob");
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));

  CliProcess alice(args(server, "alice@kestrix.test"), "pw-alice");
  alice.writeRaw("SendMessage\tbob@kestrix.test\tfirst\nSendMessage\tbob@kestrix.test\tlast");
  alice.closeInput();
  EXPECT_EQ(alice.waitForExit(), 0);
  ASSERT_TRUE(bob.waitFor("OnMessage\talice@kestrix.test\tlast"));
  const auto first = std::find(bob.events.begin(), bob.events.end(), "OnMessage\talice@kestrix.test\tfirst");
  const auto last = std::find(bob.events.begin(), bob.events.end(), "OnMessage\talice@kestrix.test\tlast");
  EXPECT_LT(first, last);
  EXPECT_TRUE(alice.err().empty());

  CliProcess refused(args(server, "alice@kestrix.test"), "not-it");
  refused.write("SendMessage\tbob@kestrix.test\tnever");
  refused.closeInput();
  EXPECT_EQ(refused.waitForExit(), 1);
  EXPECT_EQ(refused.waitFor("ERROR\t", true), "ERROR\t1 held command(s) not sent: the login was refused");
  EXPECT_FALSE(bob.has("OnMessage\talice@kestrix.test\tnever"));
}

// A start-up line with a bad port text (a CRLF line end) is reported, and the start goes on.
TEST(CliE2E, BadStartupLineIsReportedAndTheStartGoesOn) {
  testsupport::LoopbackServer redirector;
  CliProcess cli(QStringList{"--redirector", QString("127.0.0.1:%1").arg(redirector.port()), "--mail", "a@b.test"},
                 "x");
  ASSERT_TRUE(redirector.waitForConnection(0));
  redirector.send(std::string("127.0.0.1:2041\r\n"));
  redirector.close(0);
  EXPECT_EQ(cli.waitFor("ERROR\t", true), "ERROR\t'2041\\r' is not a valid integer value");
  EXPECT_NE(cli.waitFor("OnRequestHost"), "");
  EXPECT_NE(cli.waitFor("OnConnection"), "");
}

// With --reconnect, a service that stops and starts again on the same ports gets the client back,
// signed in with the status it chose, and what is sent after that sign-in arrives.
TEST(CliE2E, ReconnectSignsInAgainAfterTheServiceRestarts) {
  auto server = std::make_unique<RunningServer>();
  const localserver::Ports ports = server->ports();
  CliProcess alice(args(*server, "alice@kestrix.test", {"--reconnect", "--status", "away"}), "pw-alice");
  ASSERT_NE(alice.waitFor("OnSuccesAuthorize"), "");
  EXPECT_FALSE(alice.has("Reconnect"));

  server.reset();
  ASSERT_NE(alice.waitFor("OnDisconnect"), "");
  const std::string wait = alice.waitFor("Reconnect\t");
  ASSERT_NE(wait, "");
  const long firstWait = std::stol(wait.substr(wait.find('\t') + 1));
  EXPECT_GE(firstWait, 800);  // the first wait of 1 s, moved by its jitter
  EXPECT_LE(firstWait, 1200);

  localserver::Config config = testConfig();
  config.redirectorPort = ports.redirector;
  config.serverPort = ports.server;
  config.avatarPort = ports.avatar;
  server = std::make_unique<RunningServer>(std::move(config));
  ASSERT_TRUE(pumpUntil([&] { return alice.count("OnSuccesAuthorize") == 2; }, 60000));

  Peer bob(*server, "bob@kestrix.test", "pw-bob");
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnContact\talice@kestrix.test\tAway")) << ::testing::PrintToString(alice.out());
  alice.writeRaw(
      "SendMessage\tbob@kestrix.test\tone\nSendMessage\tbob@kestrix.test\ttwo\nSendMessage\tbob@kestrix.test\tthree\n");
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_TRUE(bob.waitFor(std::string("OnMessage\talice@kestrix.test\t") + text)) << text;
  }
  bob.k.SendMessage("alice@kestrix.test", "back");
  const std::string back = alice.waitFor("OnMessage\t");
  EXPECT_NE(back.find("\tbob@kestrix.test\tback\t"), std::string::npos) << back;
  alice.closeInput();
  EXPECT_EQ(alice.waitForExit(), 0);
}

// A server that takes one packet per read and drops the rest of that read: three commands written
// at once all arrive with the default send gap, and without a gap some are lost (whether a burst
// reaches the server in one read is up to its timing, so the unpaced client gets a few tries).
TEST(CliE2E, PacedSendsSurviveAServerThatTakesOnePacketPerRead) {
  localserver::Config config = testConfig();
  config.onePacketPerRead = true;
  RunningServer server(std::move(config));
  Peer bob(server, "bob@kestrix.test", "pw-bob");
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
  // Writes three messages at once, then one more once the first is in; gives how many arrived, or
  // -1 when the server ended the session (a read that ended inside a packet leaves it out of step).
  auto burst = [&](CliProcess& alice, int round) {
    const std::string tag = "#" + std::to_string(round) + " ";
    std::string lines;
    for (const char* text : {"one", "two", "three"}) lines += "SendMessage\tbob@kestrix.test\t" + tag + text + "\n";
    bob.events.clear();
    auto arrived = [&](const char* text) {
      const std::string line = "OnMessage\talice@kestrix.test\t" + tag + text;
      return pumpUntil([&] { return bob.has(line) || alice.has("OnDisconnect"); }) && bob.has(line);
    };
    alice.writeRaw(lines);
    if (!arrived("one")) return -1;
    // Sent after the burst: once it is in, whatever of the burst was kept is in too.
    alice.write("SendMessage\tbob@kestrix.test\t" + tag + "last");
    if (!arrived("last")) return -1;
    return bob.count("OnMessage\talice@kestrix.test\t");
  };

  CliProcess paced(args(server, "alice@kestrix.test"), "pw-alice");
  ASSERT_NE(paced.waitFor("OnEndRequestContactList"), "");
  EXPECT_EQ(burst(paced, 0), 4);
  paced.closeInput();
  EXPECT_EQ(paced.waitForExit(), 0);

  CliProcess unpaced(args(server, "alice@kestrix.test", {"--send-gap", "0"}), "pw-alice");
  ASSERT_NE(unpaced.waitFor("OnEndRequestContactList"), "");
  bool lost = false;
  for (int round = 1; round <= 20 && !lost; ++round) {
    lost = burst(unpaced, round) < 4;
  }
  EXPECT_TRUE(lost);
}

TEST(CliE2E, TlsTrustFirstPrintsThePinAPinSignsInAndNoPinOrAWrongOneEnds) {
  localserver::Config config = testConfig();
  std::string error;
  config.tls = localserver::TlsCredentials::selfSigned("", "", error);
  ASSERT_TRUE(config.tls) << error;
  const std::string fingerprint = config.tls->fingerprint();
  RunningServer server(config);

  {
    CliProcess trusting(args(server, "alice@kestrix.test", {"--tls-trust-first"}), "pw-alice");
    ASSERT_NE(trusting.waitFor("OnSuccesAuthorize"), "");
    EXPECT_TRUE(trusting.has("TlsPinned\t" + fingerprint));
    EXPECT_TRUE(trusting.has("OnTls\tTLSv1.3\t"));
  }
  {
    CliProcess pinned(
        args(server, "alice@kestrix.test", {"--tls", "required", "--tls-pin", QString::fromStdString(fingerprint)}),
        "pw-alice");
    ASSERT_NE(pinned.waitFor("OnSuccesAuthorize"), "");
    EXPECT_FALSE(pinned.has("TlsPinned\t"));
  }
  {
    CliProcess unpinned(args(server, "alice@kestrix.test"), "pw-alice");
    const std::string line = unpinned.waitFor("ERROR\t", true);
    EXPECT_NE(line.find(fingerprint), std::string::npos) << line;
    EXPECT_NE(unpinned.waitFor("OnError\t5"), "");
    EXPECT_FALSE(unpinned.has("OnSuccesAuthorize"));
  }
  {
    CliProcess wrongPin(args(server, "alice@kestrix.test", {"--tls-pin", QString(64, '0')}), "pw-alice");
    EXPECT_EQ(wrongPin.waitFor("OnTlsRefused\t"), "OnTlsRefused\tсертификат сервера изменился");
    EXPECT_FALSE(wrongPin.has("OnSuccesAuthorize"));
  }
}

TEST(CliE2E, AddingAContactAsksForAuthorizationAndGroupsAreAddedRenamedRemoved) {
  RunningServer server;
  CliProcess alice(args(server, "alice@kestrix.test"), "pw-alice");
  CliProcess dave(args(server, "dave@kestrix.test"), "pw-dave");
  ASSERT_NE(alice.waitFor("OnEndRequestContactList"), "");
  ASSERT_NE(dave.waitFor("OnEndRequestContactList"), "");

  alice.write("AddContact\tdave@kestrix.test\tДэйв\t0\tПожалуйста, добавь меня");
  const std::string added = alice.waitFor("OnAddContact");
  EXPECT_EQ(added.rfind("OnAddContact\t0\t", 0), 0u) << added;
  EXPECT_EQ(added.substr(added.size() - std::string("\tdave@kestrix.test\tДэйв").size()), "\tdave@kestrix.test\tДэйв")
      << added;
  const std::string request = dave.waitFor("OnContactAuthorize\t");
  EXPECT_NE(request.find("\talice@kestrix.test\tПожалуйста, добавь меня"), std::string::npos) << request;
  dave.write("Authorize\talice@kestrix.test");
  ASSERT_EQ(alice.waitFor("OnAuthorizeAck"), "OnAuthorizeAck\tdave@kestrix.test");

  alice.write("AddGroup\tКоллеги");
  const std::string group = alice.waitFor("OnAddContactGroup\t");
  std::string error;
  const auto fields = cli::splitLine(group, error);
  ASSERT_TRUE(fields && fields->size() == 3u) << group;
  EXPECT_EQ((*fields)[2], "Коллеги");
  const std::string id = (*fields)[1];
  alice.write("RenameGroup\t" + id + "\tРабота");
  ASSERT_EQ(alice.waitFor("OnModifyContactGroup\t"), "OnModifyContactGroup\t" + id + "\tРабота");
  alice.write("RemoveGroup\t" + id + "\tРабота");
  ASSERT_TRUE(pumpUntil([&] { return alice.count("OnModifyContactGroup\t" + id + "\tРабота") == 2; }));
  EXPECT_EQ(server.control("contacts alice@kestrix.test").find("Работа"), std::string::npos);
  EXPECT_TRUE(alice.err().empty()) << ::testing::PrintToString(alice.err());
}
