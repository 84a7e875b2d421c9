// The local service as a real program stopped and started again: stored messages and contact lists
// outlive SIGTERM and SIGKILL through its state file, and a damaged state file is refused at start.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "protocol/mrim.h"
#include "tests/e2e/raw_client.h"
#include "tests/support/pump.h"

using e2e::RawClient;
using testsupport::Packet;
using testsupport::PumpUntil;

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
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(KESTRIX_LOCALSERVER_PATH, args + QStringList{"--no-echo"});
  }
  ~ServiceProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // The messaging server's port from the PORTS line; 0 when the service did not start.
  uint16_t WaitForPort() {
    PumpUntil(
        [&] {
          output_ += process_.readAll().toStdString();
          return output_.find("READY") != std::string::npos || process_.state() == QProcess::NotRunning;
        },
        kProcessDeadlineMs);
    const size_t at = output_.find(" server=");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(output_.substr(at + 8)));
  }
  std::string Control(const std::string& line) {
    process_.write((line + "\n").c_str());
    std::string reply;
    PumpUntil(
        [&] {
          output_ += process_.readAll().toStdString();
          const size_t ok = output_.rfind("\nOK");
          if (ok == std::string::npos || output_.find('\n', ok + 1) == std::string::npos) return false;
          reply = output_.substr(ok + 1, output_.find('\n', ok + 1) - ok - 1);
          return true;
        },
        kProcessDeadlineMs);
    return reply;
  }
  // Sends the signal and waits for the end; the exit code, -1 when it was killed by a signal, or
  // kStillRunning when it had not ended by the deadline (its state file may not be written yet).
  int Stop(bool kill) {
    if (process_.state() != QProcess::NotRunning) kill ? process_.kill() : process_.terminate();
    const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(kProcessDeadlineMs);
    output_ += process_.readAll().toStdString();
    if (!ended) return kStillRunning;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  int WaitForExit() { return Stop(false); }
  const std::string& Output() const { return output_; }

 private:
  QProcess process_;
  std::string output_;
};

bool SignIn(RawClient& c, const std::string& mail) {
  return c.valid() && c.Send(Packet(mrim::MRIM_CS_HELLO)) && c.WaitForPacket(mrim::MRIM_CS_HELLO_ACK) &&
         c.Send(Packet(mrim::MRIM_CS_LOGIN2, 1).LPS(mail).LPS("pw").UL(mrim::STATUS_ONLINE).LPS("").LPS("raw")) &&
         c.WaitForPacket(mrim::MRIM_CS_LOGIN_ACK);
}

class ServiceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    accounts_ = dir_.filePath("accounts").toStdString();
    std::ofstream(accounts_) << "account\t" << kAlice << "\tpw\tAlice\naccount\t" << kBob << "\tpw\tBob\naccount\t"
                             << kDave << "\tpw\tDave\ncontact\t" << kAlice << "\t" << kBob << "\tFriends\tBob\n";
  }
  QStringList Args() const { return {"--accounts", QString::fromStdString(accounts_), "--quiet"}; }
  std::string StatePath() const { return accounts_ + ".state"; }

  QTemporaryDir dir_;
  std::string accounts_;
};

}  // namespace

TEST_F(ServiceRestart, StoredMessagesAndListsOutliveTermAndKill) {
  // Mend: stored messages that were reported delivered are in the state file before the report, so
  // they are there after a restart, whether the service was stopped with SIGTERM or killed.
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "SIGKILL" : "SIGTERM");
    std::remove(StatePath().c_str());
    constexpr uint32_t kSent = 50;
    {
      ServiceProcess service(Args());
      const uint16_t port = service.WaitForPort();
      ASSERT_NE(port, 0) << service.Output();
      RawClient alice(port);
      ASSERT_TRUE(SignIn(alice, kAlice));
      for (uint32_t i = 0; i < kSent; ++i)
        ASSERT_TRUE(
            alice.Send(Packet(mrim::MRIM_CS_MESSAGE, 100 + i).UL(0).LPS(kBob).LPS("m" + std::to_string(i)).LPS(" ")));
      ASSERT_TRUE(alice.Send(Packet(mrim::MRIM_CS_AUTHORIZE).LPS(kDave)));  // puts alice in dave's list
      ASSERT_TRUE(alice.WaitForCount(mrim::MRIM_CS_MESSAGE_STATUS, kSent));
      EXPECT_NE(service.Control("contacts " + kDave).find(kAlice), std::string::npos);
      EXPECT_EQ(service.Stop(kill), kill ? -1 : 0) << service.Output();
    }
    ServiceProcess again(Args());
    const uint16_t port = again.WaitForPort();
    ASSERT_NE(port, 0) << again.Output();
    RawClient bob(port);
    ASSERT_TRUE(SignIn(bob, kBob));
    EXPECT_TRUE(bob.WaitForCount(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK, kSent));
    EXPECT_EQ(bob.CountOf(mrim::MRIM_CS_OFFLINE_MESSAGE_ACK), kSent);
    const std::string lists = again.Control("contacts " + kDave);
    EXPECT_NE(lists.find("contact 20 " + kAlice), std::string::npos) << lists;
  }
}

TEST_F(ServiceRestart, ADamagedStateFileIsRefusedAtStart) {
  {
    ServiceProcess service(Args());
    ASSERT_NE(service.WaitForPort(), 0) << service.Output();
    ASSERT_EQ(service.Stop(false), 0) << service.Output();  // the state file is complete only now
  }
  std::string bytes;
  {
    std::ifstream in(StatePath(), std::ios::binary);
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
    std::ofstream(StatePath(), std::ios::binary | std::ios::trunc) << c.contents;
    ServiceProcess service(Args());
    EXPECT_EQ(service.WaitForPort(), 0);
    EXPECT_EQ(service.WaitForExit(), 2);
    EXPECT_NE(service.Output().find("state file"), std::string::npos) << service.Output();
    std::ifstream in(StatePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents) << "the file was changed";
  }
}
