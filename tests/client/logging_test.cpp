// The logging categories: off unless asked for; when on, a session's decisions are logged and
// neither the password nor the text of a message ever is.
#include "client/logging.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>
#include <mutex>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/pump.h"
#include "tests/support/session.h"

using namespace testsupport;

namespace {

// Collects every message while it lives, from any thread, and puts the previous handler and
// rules back afterwards.
class LogCapture {
 public:
  // The pointer to this object is set before the handler is installed, so handle() has a capture
  // to write to from its first message on.
  explicit LogCapture(const QString& rules) {
    QLoggingCategory::setFilterRules(rules);
    current() = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
  }
  // The handler is replaced before the pointer it reads is cleared; a call that finds the pointer
  // null drops its message.
  ~LogCapture() {
    qInstallMessageHandler(m_previous);
    current() = nullptr;
    QLoggingCategory::setFilterRules(QString());
  }
  // Takes the lock because other threads may be adding lines meanwhile. The joined copy stays
  // usable after the capture is gone.
  QString text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.join(QLatin1Char('\n'));
  }

 private:
  // Qt's message handler is a plain function pointer and carries no object, so the active capture
  // is found through this static. One capture can be active at a time.
  static LogCapture*& current() {
    static LogCapture* current = nullptr;
    return current;
  }
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
    LogCapture* self = current();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // The category goes in front so that tests can match on it, as in "kestrix.read: packet type
    // 0x7777".
    self->m_lines << QString::fromLatin1(context.category ? context.category : "") + QLatin1String(": ") + text;
  }

  QtMessageHandler m_previous = nullptr;
  std::mutex m_mutex;
  QStringList m_lines;
};

// Walks one session through greeting, login, a message each way, an unknown packet type and an
// excessive length, so that the log lines the tests look for have a cause. It returns void because
// the ASSERT_ macros need that; a failed one leaves only this function, and the caller still goes
// on to read the log.
void runSession(const std::string& password, const std::string& incoming, const std::string& outgoing) {
  Session s;
  s.k.Mail = "me@mail.ru";
  s.k.PassWord = password;
  ASSERT_TRUE(s.open());
  // Greeting, login and message take sequence numbers 0, 1 and 2; the expected log lines name the
  // last two.
  s.k.SendHello();
  ASSERT_TRUE(s.feed(packetOf(protocol::HelloAck{30})));
  s.k.SendLogin();
  ASSERT_TRUE(s.feed(Packet(mrim::MRIM_CS_LOGIN_ACK)));
  ASSERT_TRUE(s.feed(packetOf(protocol::MessageAck{7, 0, "friend@mail.ru", incoming, " ", {}})));
  s.k.SendMessage("friend@mail.ru", outgoing);
  ASSERT_TRUE(s.feed(Packet(0x7777).lps(incoming)));  // a type nobody handles, carrying the text
  const auto sent = s.take();
  EXPECT_GE(sent.size(), 3u);  // greeting, login, message
  bool ended = false;
  s.k.OnError = [&](TObject*) { ended = true; };
  // No such payload follows: the length claimed in the header, 9000000 against a limit of 8388608,
  // is enough to end the session with an error.
  s.server.send(Packet(mrim::MRIM_CS_PING).forceDataLength(9000000), s.conn);
  ASSERT_TRUE(pumpUntil([&] { return ended; }));
}

TEST(Logging, ASessionLogsItsDecisionsButNoPasswordAndNoMessageText) {
  // Distinctive strings, so that a match in the log points to the secret itself and not to
  // ordinary wording.
  const std::string password = "pw-Secret-81";
  const std::string incoming = "incoming-Hidden-29";
  const std::string outgoing = "outgoing-Hidden-57";
  QString log;
  {
    LogCapture capture(QStringLiteral("kestrix.*=true"));
    runSession(password, incoming, outgoing);
    log = capture.text();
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
    // Braces matter: with parentheses this line would declare a function instead of an object.
    LogCapture capture{QString()};
    runSession("pw", "in", "out");
    log = capture.text();
  }
  EXPECT_FALSE(log.contains(QLatin1String("kestrix."))) << log.toStdString();
}

}  // namespace
