// kestrix-cli as a child process, through its line protocol, against the local service.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"
#include "tools/cli/line_protocol.h"

using namespace e2e;
using testsupport::PumpUntil;

namespace {

class CliProcess {
 public:
  CliProcess(const QStringList& args, const QString& password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRIX_PASSWORD", password);
    process_.setProcessEnvironment(env);
    process_.start(KESTRIX_CLI_PATH, args);
  }
  ~CliProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  void Write(const std::string& line) { WriteRaw(line + "\n"); }
  void WriteRaw(const std::string& bytes) {
    process_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    process_.waitForBytesWritten(5000);
  }
  void CloseInput() { process_.closeWriteChannel(); }
  // Pumps until a line of stdout (or stderr) starts with `prefix`; returns it, or "" on time-out.
  std::string WaitFor(const std::string& prefix, bool onStderr = false) {
    std::string found;
    PumpUntil([&] {
      Collect();
      for (const std::string& l : onStderr ? err_ : out_)
        if (l.rfind(prefix, 0) == 0) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }
  bool Has(const std::string& prefix) {
    Collect();
    for (const std::string& l : out_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int Count(const std::string& line) {
    Collect();
    return static_cast<int>(std::count(out_.begin(), out_.end(), line));
  }
  int WaitForExit() {
    if (!PumpUntil([&] { return process_.state() == QProcess::NotRunning; })) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  const std::vector<std::string>& Out() {
    Collect();
    return out_;
  }
  const std::vector<std::string>& Err() {
    Collect();
    return err_;
  }

 private:
  static void Split(QByteArray bytes, std::string& pending, std::vector<std::string>& lines) {
    pending += bytes.toStdString();
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  void Collect() {
    Split(process_.readAllStandardOutput(), outPending_, out_);
    Split(process_.readAllStandardError(), errPending_, err_);
  }
  QProcess process_;
  std::string outPending_, errPending_;
  std::vector<std::string> out_, err_;
};

QStringList Args(const RunningServer& server, const QString& mail, QStringList extra = {}) {
  return QStringList{"--redirector",     QString("127.0.0.1:%1").arg(server.ports().redirector),
                     "--mail",           mail,
                     "--typing-timeout", "300"} +
         extra;
}

}  // namespace

TEST(CliE2E, TwoConsoleClientsTalkThroughTheLineProtocol) {
  RunningServer server;
  CliProcess alice(Args(server, "alice@kestrix.test", {"--nick", "Алиса"}), "pw-alice");
  // The desktop program's start: redirector probe, RequestHost with Connect, greeting and login.
  ASSERT_NE(alice.WaitFor("OnSuccesAuthorize"), "");
  EXPECT_TRUE(alice.Has("OnRequestHost"));
  EXPECT_TRUE(alice.Has("OnConnection"));
  EXPECT_TRUE(alice.Has("OnConnect"));
  EXPECT_TRUE(alice.Has("OnHello"));
  ASSERT_NE(alice.WaitFor("OnEndRequestContactList"), "");
  EXPECT_TRUE(alice.Has("OnContactGroup\t0\tДрузья"));
  EXPECT_TRUE(alice.Has("OnContact\t0\tbob@kestrix.test\tБоб\tOffLine\tclNormal"));
  EXPECT_TRUE(alice.Has("OnContact\t1\techo@kestrix.test\tЭхо\tOnLine\tclNormal"));
  EXPECT_TRUE(alice.Has("OnMailBoxStatus\t2"));
  EXPECT_TRUE(alice.Has("OnKeyRead\tMRIM.NICKNAME\tАлиса"));
  // The component's own redirector answer arrives too; its Connect does nothing on an open session.
  EXPECT_EQ(alice.WaitFor("OnRecievedHost"), "OnRecievedHost\t127.0.0.1\t" + std::to_string(server.ports().server));

  CliProcess bob(Args(server, "bob@kestrix.test", {"--status", "away", "--no-receipts"}), "pw-bob");
  ASSERT_NE(bob.WaitFor("OnSuccesAuthorize"), "");
  ASSERT_NE(alice.WaitFor("OnStatusChange\tbob@kestrix.test\tAway"), "");

  // Escaped TAB and LF travel inside one field, in code page 1251 on the wire and UTF-8 here.
  alice.Write("SendMessage\tbob@kestrix.test\tПривет\\tмир\\nвторая строка \\\\ конец");
  const std::string got = bob.WaitFor("OnMessage\t");
  const std::vector<std::string> fields = [&] {
    std::string error;
    return cli::SplitLine(got, error).value_or(std::vector<std::string>{});
  }();
  ASSERT_EQ(fields.size(), 5u) << got;
  EXPECT_EQ(fields[2], "alice@kestrix.test");
  EXPECT_EQ(fields[3], "Привет\tмир\nвторая строка \\ конец");
  EXPECT_EQ(fields[4], "False");
  ASSERT_NE(alice.WaitFor("OnMessageSended\t0\t"), "");
  EXPECT_EQ(server.Stat("receipts"), 0);  // bob runs with --no-receipts

  bob.Write("SendTyping\talice@kestrix.test");
  const std::string begin = alice.WaitFor("OnContactBeginPrint\t");
  EXPECT_NE(begin.find("\tbob@kestrix.test\t "), std::string::npos) << begin;  // the notice's text is one space
  const std::string end = alice.WaitFor("OnContactEndPrint\t");
  EXPECT_NE(end.find("\tbob@kestrix.test\t"), std::string::npos) << end;
  bob.Write("SendMessage\talice@kestrix.test\tи тебе привет");
  ASSERT_NE(alice.WaitFor("OnMessage\t"), "");
  // alice acknowledges both the typing notice and the message.
  ASSERT_TRUE(PumpUntil([&] { return server.Stat("receipts") == 2; }));

  bob.Write("SetStatus\tOnLine");
  ASSERT_NE(alice.WaitFor("OnStatusChange\tbob@kestrix.test\tOnLine"), "");
  alice.Write("RemoveContact\tbob@kestrix.test\t\t0\t0");
  ASSERT_NE(alice.WaitFor("OnModifyContact\t0\t0\tbob@kestrix.test\t"), "");

  // Malformed commands: one ERROR line each on stderr, nothing else happens.
  const char* bad[] = {"Bogus",
                       "SetStatus\tBusy",
                       "RemoveContact\ta@b",
                       "RemoveContact\ta@b\t\tx\t0",
                       "SendMessage\tbob@kestrix.test\tbad \\q escape",
                       "Connect\textra"};
  for (const char* line : bad) alice.Write(line);
  ASSERT_TRUE(PumpUntil([&] { return alice.Err().size() >= std::size(bad); }));
  for (const std::string& e : alice.Err()) EXPECT_EQ(e.rfind("ERROR\t", 0), 0u) << e;
  EXPECT_EQ(alice.Err().size(), std::size(bad));

  // quit and end of input both end the program cleanly.
  bob.Write("quit");
  EXPECT_EQ(bob.WaitForExit(), 0);
  ASSERT_NE(alice.WaitFor("OnMessageSended\t"), "");
  alice.CloseInput();
  EXPECT_EQ(alice.WaitForExit(), 0);
}

TEST(CliE2E, WrongPasswordIsReportedAndOptionsAreChecked) {
  RunningServer server;
  CliProcess wrong(Args(server, "alice@kestrix.test"), "not-it");
  EXPECT_EQ(wrong.WaitFor("OnErrorAuthorize"), "OnErrorAuthorize\tInvalid login");
  EXPECT_NE(wrong.WaitFor("OnDisconnect"), "");
  wrong.Write("quit");
  EXPECT_EQ(wrong.WaitForExit(), 0);

  CliProcess noServer(QStringList{"--mail", "alice@kestrix.test"}, "x");
  EXPECT_EQ(noServer.WaitForExit(), 2);
  CliProcess badStatus(Args(server, "alice@kestrix.test", {"--status", "busy"}), "x");
  EXPECT_EQ(badStatus.WaitForExit(), 2);
  EXPECT_NE(badStatus.WaitFor("kestrix-cli: --status", true), "");
}

// Commands piped in at the start wait for the sign-in, in order; a last line without a line feed
// still runs; held commands that cannot go out make the exit code say so.
TEST(CliE2E, PipedCommandsGoOutAfterTheSignIn) {
  RunningServer server;
  Peer bob(server, "bob@kestrix.test", "pw-bob");
  bob.SignIn();
  ASSERT_TRUE(bob.WaitFor("OnSuccesAuthorize"));

  CliProcess alice(Args(server, "alice@kestrix.test"), "pw-alice");
  alice.WriteRaw("SendMessage\tbob@kestrix.test\tfirst\nSendMessage\tbob@kestrix.test\tlast");
  alice.CloseInput();
  EXPECT_EQ(alice.WaitForExit(), 0);
  ASSERT_TRUE(bob.WaitFor("OnMessage\talice@kestrix.test\tlast"));
  const auto first = std::find(bob.events.begin(), bob.events.end(), "OnMessage\talice@kestrix.test\tfirst");
  const auto last = std::find(bob.events.begin(), bob.events.end(), "OnMessage\talice@kestrix.test\tlast");
  EXPECT_LT(first, last);
  EXPECT_TRUE(alice.Err().empty());

  CliProcess refused(Args(server, "alice@kestrix.test"), "not-it");
  refused.Write("SendMessage\tbob@kestrix.test\tnever");
  refused.CloseInput();
  EXPECT_EQ(refused.WaitForExit(), 1);
  EXPECT_EQ(refused.WaitFor("ERROR\t", true), "ERROR\t1 held command(s) not sent: the login was refused");
  EXPECT_FALSE(bob.Has("OnMessage\talice@kestrix.test\tnever"));
}

// A start-up line with a bad port text (a CRLF line end) is reported, and the start goes on.
TEST(CliE2E, BadStartupLineIsReportedAndTheStartGoesOn) {
  testsupport::LoopbackServer redirector;
  CliProcess cli(QStringList{"--redirector", QString("127.0.0.1:%1").arg(redirector.Port()), "--mail", "a@b.test"},
                 "x");
  ASSERT_TRUE(redirector.WaitForConnection(0));
  redirector.Send(std::string("127.0.0.1:2041\r\n"));
  redirector.Close(0);
  EXPECT_EQ(cli.WaitFor("ERROR\t", true), "ERROR\t'2041\\r' is not a valid integer value");
  EXPECT_NE(cli.WaitFor("OnRequestHost"), "");
  EXPECT_NE(cli.WaitFor("OnConnection"), "");
}

// With --reconnect, a service that stops and starts again on the same ports gets the client back,
// signed in with the status it chose, and what is sent after that sign-in arrives.
TEST(CliE2E, ReconnectSignsInAgainAfterTheServiceRestarts) {
  auto server = std::make_unique<RunningServer>();
  const localserver::Ports ports = server->ports();
  CliProcess alice(Args(*server, "alice@kestrix.test", {"--reconnect", "--status", "away"}), "pw-alice");
  ASSERT_NE(alice.WaitFor("OnSuccesAuthorize"), "");
  EXPECT_FALSE(alice.Has("Reconnect"));

  server.reset();
  ASSERT_NE(alice.WaitFor("OnDisconnect"), "");
  const std::string wait = alice.WaitFor("Reconnect\t");
  ASSERT_NE(wait, "");
  const long firstWait = std::stol(wait.substr(wait.find('\t') + 1));
  EXPECT_GE(firstWait, 800);  // the first wait of 1 s, moved by its jitter
  EXPECT_LE(firstWait, 1200);

  localserver::Config config = TestConfig();
  config.redirectorPort = ports.redirector;
  config.serverPort = ports.server;
  config.avatarPort = ports.avatar;
  server = std::make_unique<RunningServer>(std::move(config));
  ASSERT_TRUE(PumpUntil([&] { return alice.Count("OnSuccesAuthorize") == 2; }, 60000));

  Peer bob(*server, "bob@kestrix.test", "pw-bob");
  bob.SignIn();
  ASSERT_TRUE(bob.WaitFor("OnContact\talice@kestrix.test\tAway")) << ::testing::PrintToString(alice.Out());
  alice.WriteRaw(
      "SendMessage\tbob@kestrix.test\tone\nSendMessage\tbob@kestrix.test\ttwo\nSendMessage\tbob@kestrix.test\tthree\n");
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_TRUE(bob.WaitFor(std::string("OnMessage\talice@kestrix.test\t") + text)) << text;
  }
  bob.k.SendMessage("alice@kestrix.test", "back");
  const std::string back = alice.WaitFor("OnMessage\t");
  EXPECT_NE(back.find("\tbob@kestrix.test\tback\t"), std::string::npos) << back;
  alice.CloseInput();
  EXPECT_EQ(alice.WaitForExit(), 0);
}

// A server that takes one packet per read and drops the rest of that read: three commands written
// at once all arrive with the default send gap, and without a gap some are lost (whether a burst
// reaches the server in one read is up to its timing, so the unpaced client gets a few tries).
TEST(CliE2E, PacedSendsSurviveAServerThatTakesOnePacketPerRead) {
  localserver::Config config = TestConfig();
  config.onePacketPerRead = true;
  RunningServer server(std::move(config));
  Peer bob(server, "bob@kestrix.test", "pw-bob");
  bob.SignIn();
  ASSERT_TRUE(bob.WaitFor("OnSuccesAuthorize"));
  // Writes three messages at once, then one more once the first is in; gives how many arrived, or
  // -1 when the server ended the session (a read that ended inside a packet leaves it out of step).
  auto burst = [&](CliProcess& alice, int round) {
    const std::string tag = "#" + std::to_string(round) + " ";
    std::string lines;
    for (const char* text : {"one", "two", "three"}) lines += "SendMessage\tbob@kestrix.test\t" + tag + text + "\n";
    bob.events.clear();
    auto arrived = [&](const char* text) {
      const std::string line = "OnMessage\talice@kestrix.test\t" + tag + text;
      return PumpUntil([&] { return bob.Has(line) || alice.Has("OnDisconnect"); }) && bob.Has(line);
    };
    alice.WriteRaw(lines);
    if (!arrived("one")) return -1;
    // Sent after the burst: once it is in, whatever of the burst was kept is in too.
    alice.Write("SendMessage\tbob@kestrix.test\t" + tag + "last");
    if (!arrived("last")) return -1;
    return bob.Count("OnMessage\talice@kestrix.test\t");
  };

  CliProcess paced(Args(server, "alice@kestrix.test"), "pw-alice");
  ASSERT_NE(paced.WaitFor("OnEndRequestContactList"), "");
  EXPECT_EQ(burst(paced, 0), 4);
  paced.CloseInput();
  EXPECT_EQ(paced.WaitForExit(), 0);

  CliProcess unpaced(Args(server, "alice@kestrix.test", {"--send-gap", "0"}), "pw-alice");
  ASSERT_NE(unpaced.WaitFor("OnEndRequestContactList"), "");
  bool lost = false;
  for (int round = 1; round <= 20 && !lost; ++round) {
    lost = burst(unpaced, round) < 4;
  }
  EXPECT_TRUE(lost);
}

TEST(CliE2E, TlsTrustFirstPrintsThePinAPinSignsInAndNoPinOrAWrongOneEnds) {
  localserver::Config config = TestConfig();
  std::string error;
  config.tls = localserver::TlsCredentials::SelfSigned("", "", error);
  ASSERT_TRUE(config.tls) << error;
  const std::string fingerprint = config.tls->Fingerprint();
  RunningServer server(config);

  {
    CliProcess trusting(Args(server, "alice@kestrix.test", {"--tls-trust-first"}), "pw-alice");
    ASSERT_NE(trusting.WaitFor("OnSuccesAuthorize"), "");
    EXPECT_TRUE(trusting.Has("TlsPinned\t" + fingerprint));
    EXPECT_TRUE(trusting.Has("OnTls\tTLSv1.3\t"));
  }
  {
    CliProcess pinned(
        Args(server, "alice@kestrix.test", {"--tls", "required", "--tls-pin", QString::fromStdString(fingerprint)}),
        "pw-alice");
    ASSERT_NE(pinned.WaitFor("OnSuccesAuthorize"), "");
    EXPECT_FALSE(pinned.Has("TlsPinned\t"));
  }
  {
    CliProcess unpinned(Args(server, "alice@kestrix.test"), "pw-alice");
    const std::string line = unpinned.WaitFor("ERROR\t", true);
    EXPECT_NE(line.find(fingerprint), std::string::npos) << line;
    EXPECT_NE(unpinned.WaitFor("OnError\t5"), "");
    EXPECT_FALSE(unpinned.Has("OnSuccesAuthorize"));
  }
  {
    CliProcess wrongPin(Args(server, "alice@kestrix.test", {"--tls-pin", QString(64, '0')}), "pw-alice");
    EXPECT_EQ(wrongPin.WaitFor("OnTlsRefused\t"), "OnTlsRefused\tсертификат сервера изменился");
    EXPECT_FALSE(wrongPin.Has("OnSuccesAuthorize"));
  }
}

TEST(CliE2E, AddingAContactAsksForAuthorizationAndGroupsAreAddedRenamedRemoved) {
  RunningServer server;
  CliProcess alice(Args(server, "alice@kestrix.test"), "pw-alice");
  CliProcess dave(Args(server, "dave@kestrix.test"), "pw-dave");
  ASSERT_NE(alice.WaitFor("OnEndRequestContactList"), "");
  ASSERT_NE(dave.WaitFor("OnEndRequestContactList"), "");

  alice.Write("AddContact\tdave@kestrix.test\tДэйв\t0\tПожалуйста, добавь меня");
  const std::string added = alice.WaitFor("OnAddContact");
  EXPECT_EQ(added.rfind("OnAddContact\t0\t", 0), 0u) << added;
  EXPECT_EQ(added.substr(added.size() - std::string("\tdave@kestrix.test\tДэйв").size()), "\tdave@kestrix.test\tДэйв")
      << added;
  const std::string request = dave.WaitFor("OnContactAuthorize\t");
  EXPECT_NE(request.find("\talice@kestrix.test\tПожалуйста, добавь меня"), std::string::npos) << request;
  dave.Write("Authorize\talice@kestrix.test");
  ASSERT_EQ(alice.WaitFor("OnAuthorizeAck"), "OnAuthorizeAck\tdave@kestrix.test");

  alice.Write("AddGroup\tКоллеги");
  const std::string group = alice.WaitFor("OnAddContactGroup\t");
  std::string error;
  const auto fields = cli::SplitLine(group, error);
  ASSERT_TRUE(fields && fields->size() == 3u) << group;
  EXPECT_EQ((*fields)[2], "Коллеги");
  const std::string id = (*fields)[1];
  alice.Write("RenameGroup\t" + id + "\tРабота");
  ASSERT_EQ(alice.WaitFor("OnModifyContactGroup\t"), "OnModifyContactGroup\t" + id + "\tРабота");
  alice.Write("RemoveGroup\t" + id + "\tРабота");
  ASSERT_TRUE(PumpUntil([&] { return alice.Count("OnModifyContactGroup\t" + id + "\tРабота") == 2; }));
  EXPECT_EQ(server.Control("contacts alice@kestrix.test").find("Работа"), std::string::npos);
  EXPECT_TRUE(alice.Err().empty()) << ::testing::PrintToString(alice.Err());
}
