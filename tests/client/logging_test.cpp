// The logging categories: off unless asked for; when on, a session's decisions are logged and
// neither the password nor the text of a message ever is.
#include "client/logging.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>
#include <mutex>

#include "client/client.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

// Collects every message while it lives, from any thread, and puts the previous handler and
// rules back afterwards.
class LogCapture {
 public:
  explicit LogCapture(const QString& rules) {
    QLoggingCategory::setFilterRules(rules);
    Current() = this;
    previous_ = qInstallMessageHandler(&LogCapture::Handle);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    Current() = nullptr;
    QLoggingCategory::setFilterRules(QString());
  }
  QString Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.join(QLatin1Char('\n'));
  }

 private:
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
    LogCapture* self = Current();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_ << QString::fromLatin1(context.category ? context.category : "") + QLatin1String(": ") + text;
  }

  QtMessageHandler previous_ = nullptr;
  std::mutex mutex_;
  QStringList lines_;
};

void RunSession(const std::string& password, const std::string& incoming, const std::string& outgoing) {
  Session s;
  s.k.Mail = "me@mail.ru";
  s.k.PassWord = password;
  ASSERT_TRUE(s.Open());
  s.k.SendHello();
  ASSERT_TRUE(s.Feed(Packet(mrim::MRIM_CS_HELLO_ACK).UL(30)));
  s.k.SendLogin();
  ASSERT_TRUE(s.Feed(Packet(mrim::MRIM_CS_LOGIN_ACK)));
  ASSERT_TRUE(s.Feed(Packet(mrim::MRIM_CS_MESSAGE_ACK).UL(7).UL(0).LPS("friend@mail.ru").LPS(incoming).LPS(" ")));
  s.k.SendMessage("friend@mail.ru", outgoing);
  ASSERT_TRUE(s.Feed(Packet(0x7777).LPS(incoming)));  // a type nobody handles, carrying the text
  const auto sent = s.Take();
  EXPECT_GE(sent.size(), 3u);  // greeting, login, message
  bool ended = false;
  s.k.OnError = [&](TObject*) { ended = true; };
  s.server.Send(Packet(mrim::MRIM_CS_PING).ForceDataLength(9000000), s.conn);
  ASSERT_TRUE(PumpUntil([&] { return ended; }));
}

TEST(Logging, ASessionLogsItsDecisionsButNoPasswordAndNoMessageText) {
  const std::string password = "pw-Secret-81";
  const std::string incoming = "incoming-Hidden-29";
  const std::string outgoing = "outgoing-Hidden-57";
  QString log;
  {
    LogCapture capture(QStringLiteral("kestrix.*=true"));
    RunSession(password, incoming, outgoing);
    log = capture.Text();
  }
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.session: connecting to"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.read: packet type 0x7777"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.read: DataLength 9000000 over 8388608"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.session: error code 4"))) << log.toStdString();
  // One trace line per packet each way, with its type, seq and length only.
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.send: -> MRIM_CS_LOGIN2 seq 1 len "))) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.send: -> MRIM_CS_MESSAGE seq 2 len "))) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.read: <- MRIM_CS_MESSAGE_ACK seq 0 len "))) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("kestrix.read: <- 0x7777 seq 0 len "))) << log.toStdString();
  for (const std::string& secret : {password, incoming, outgoing})
    EXPECT_FALSE(log.contains(QString::fromStdString(secret))) << secret << " in:\n" << log.toStdString();
}

TEST(Logging, NothingIsLoggedUnlessAskedFor) {
  QString log;
  {
    LogCapture capture{QString()};
    RunSession("pw", "in", "out");
    log = capture.Text();
  }
  EXPECT_FALSE(log.contains(QLatin1String("kestrix."))) << log.toStdString();
}

}  // namespace
