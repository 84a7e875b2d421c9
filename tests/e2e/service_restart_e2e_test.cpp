// The local service as a real program stopped and started again: stored messages and contact lists
// outlive SIGTERM and SIGKILL through its state file, and a damaged state file is refused at start.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "protocol/mrim.h"
#include "tests/e2e/raw_client.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using e2e::RawClient;
using testsupport::packetOf;
using testsupport::pumpUntil;

namespace {

const std::string kAlice = "alice@example.test";
const std::string kBob = "bob@example.test";
const std::string kDave = "dave@example.test";

// Starting, answering and stopping (with the state file synced to disk) can take long on a loaded
// machine; a wait that runs out is a failure, never a reason to go on.
constexpr int kProcessDeadlineMs = 120000;
constexpr int kStillRunning = -2;

class ServiceProcess {
 public:
  explicit ServiceProcess(const QStringList& args) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(KESTRIX_LOCALSERVER_PATH, args + QStringList{"--no-echo"});
  }
  ~ServiceProcess() {
    if (m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }
  // The messaging server's port from the PORTS line; 0 when the service did not start.
  uint16_t waitForPort() {
    pumpUntil(
        [&] {
          m_output += m_process.readAll().toStdString();
          return m_output.find("READY") != std::string::npos || m_process.state() == QProcess::NotRunning;
        },
        kProcessDeadlineMs);
    const size_t at = m_output.find(" server=");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(m_output.substr(at + 8)));
  }
  std::string control(const std::string& line) {
    m_process.write((line + "\n").c_str());
    std::string reply;
    pumpUntil(
        [&] {
          m_output += m_process.readAll().toStdString();
          const size_t ok = m_output.rfind("\nOK");
          if (ok == std::string::npos || m_output.find('\n', ok + 1) == std::string::npos) return false;
          reply = m_output.substr(ok + 1, m_output.find('\n', ok + 1) - ok - 1);
          return true;
        },
        kProcessDeadlineMs);
    return reply;
  }
  // Sends the signal and waits for the end; the exit code, -1 when it was killed by a signal, or
  // kStillRunning when it had not ended by the deadline (its state file may not be written yet).
  int stop(bool kill) {
    if (m_process.state() != QProcess::NotRunning) kill ? m_process.kill() : m_process.terminate();
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(kProcessDeadlineMs);
    m_output += m_process.readAll().toStdString();
    if (!ended) return kStillRunning;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  }
  int waitForExit() { return stop(false); }
  const std::string& output() const { return m_output; }

 private:
  QProcess m_process;
  std::string m_output;
};

class ServiceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_accounts = m_dir.filePath("accounts").toStdString();
    std::ofstream(m_accounts) << "account\t" << kAlice << "\tpw\tAlice\naccount\t" << kBob << "\tpw\tBob\naccount\t"
                              << kDave << "\tpw\tDave\ncontact\t" << kAlice << "\t" << kBob << "\tFriends\tBob\n";
  }
  QStringList args() const { return {"--accounts", QString::fromStdString(m_accounts), "--quiet"}; }
  std::string statePath() const { return m_accounts + ".state"; }

  QTemporaryDir m_dir;
  std::string m_accounts;
};

}  // namespace

TEST_F(ServiceRestart, StoredMessagesAndListsOutliveTermAndKill) {
  // Mend: stored messages that were reported delivered are in the state file before the report, so
  // they are there after a restart, whether the service was stopped with SIGTERM or killed.
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "SIGKILL" : "SIGTERM");
    std::remove(statePath().c_str());
    constexpr uint32_t kSent = 50;
    {
      ServiceProcess service(args());
      const uint16_t port = service.waitForPort();
      ASSERT_NE(port, 0) << service.output();
      RawClient alice(port);
      ASSERT_TRUE(alice.signIn(kAlice, "pw", ""));
      for (uint32_t i = 0; i < kSent; ++i)
        ASSERT_TRUE(alice.send(packetOf(protocol::Message{0, kBob, "m" + std::to_string(i), " "}, 100 + i)));
      ASSERT_TRUE(alice.send(packetOf(protocol::Authorize{kDave})));  // puts alice in dave's list
      ASSERT_TRUE(alice.waitForCount(mrim::MRIM_CS_MESSAGE_STATUS, kSent));
      EXPECT_NE(service.control("contacts " + kDave).find(kAlice), std::string::npos);
      EXPECT_EQ(service.stop(kill), kill ? -1 : 0) << service.output();
    }
    ServiceProcess again(args());
    const uint16_t port = again.waitForPort();
    ASSERT_NE(port, 0) << again.output();
    RawClient bob(port);
    ASSERT_TRUE(bob.signIn(kBob, "pw", ""));
    EXPECT_TRUE(bob.waitForCount(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK, kSent));
    EXPECT_EQ(bob.countOf(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK), kSent);
    const std::string lists = again.control("contacts " + kDave);
    EXPECT_NE(lists.find("contact 20 " + kAlice), std::string::npos) << lists;
  }
}

TEST_F(ServiceRestart, ADamagedStateFileIsRefusedAtStart) {
  {
    ServiceProcess service(args());
    ASSERT_NE(service.waitForPort(), 0) << service.output();
    ASSERT_EQ(service.stop(false), 0) << service.output();  // the state file is complete only now
  }
  std::string bytes;
  {
    std::ifstream in(statePath(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 40u);
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"cut short", bytes.substr(0, bytes.size() / 2)},
      {"one byte changed",
       [&] {
         std::string b = bytes;
         b[b.size() / 2] ^= 0x20;
         return b;
       }()},
      {"not a state file", "account\tx\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(statePath(), std::ios::binary | std::ios::trunc) << c.contents;
    ServiceProcess service(args());
    EXPECT_EQ(service.waitForPort(), 0);
    EXPECT_EQ(service.waitForExit(), 2);
    EXPECT_NE(service.output().find("state file"), std::string::npos) << service.output();
    std::ifstream in(statePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents) << "the file was changed";
  }
}
