// An avatar web server that misbehaves, seen through the main window: it answers 404 or 500, an
// empty body, something that is not a JPEG, a cut-off JPEG, a JPEG header claiming 60000 x 60000
// pixels, a body shorter than it announced, or nothing at all. In every case the picture is
// cleared, the status bar says why, no box pops up, the session goes on untouched, and a picture
// is only ever shown from a complete, valid file.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QFile>
#include <cstdio>
#include <functional>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/http_server.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

std::string goodJpeg() {
  QFile f(QStringLiteral(KESTRIX_ASSETS_DIR "/about.jpg"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll().toStdString();
}

// The real picture with its frame header rewritten to claim 60000 x 60000 pixels.
std::string hugeJpeg() {
  std::string jpeg = goodJpeg();
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
      jpeg.replace(i + 5, 4, "\xEA\x60\xEA\x60");
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header in the asset";
  return jpeg;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString jpegError(int code) { return QStringLiteral("Аватар: JPEG error #%1").arg(code); }

struct Fault {
  const char* name;
  std::function<void(HttpServer&)> apply;
  QString notice;      // what panel 0 then says
  bool fileUntouched;  // the transfer failed: the previous complete file stays as it was
};

std::vector<Fault> faults() {
  const std::string good = goodJpeg();
  const std::string half = good.substr(0, good.size() / 2);
  return {
      {"404", [](HttpServer& s) { s.setResponse("404 Not Found", "no such avatar"); }, QString(), true},
      {"404 with X-NoImage",
       [](HttpServer& s) {
         s.setRawResponse("HTTP/1.1 404 Not Found\r\nX-NoImage: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
       },
       QString(), true},
      {"500", [](HttpServer& s) { s.setResponse("500 Internal Server Error", "oops"); },
       QStringLiteral("Аватар: HTTP/1.1 500 Internal Server Error"), true},
      {"empty body", [](HttpServer& s) { s.setResponse("200 OK", ""); }, jpegError(JERR_INPUT_EMPTY), false},
      {"not a jpeg", [](HttpServer& s) { s.setResponse("200 OK", "<html><body>Avatar</body></html>"); },
       jpegError(JERR_NO_SOI), false},
      {"cut-off jpeg", [half](HttpServer& s) { s.setResponse("200 OK", half); }, jpegError(JWRN_JPEG_EOF), false},
      {"60000 x 60000", [](HttpServer& s) { s.setResponse("200 OK", hugeJpeg()); },
       QStringLiteral("Аватар: картинка слишком велика (60000 x 60000)"), false},
      {"shorter than announced",
       [good, half](HttpServer& s) {
         s.setRawResponse("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                          std::to_string(good.size()) + "\r\nConnection: close\r\n\r\n" + half);
       },
       QStringLiteral("Аватар: Connection closed"), true},
      {"never answers", [](HttpServer& s) { s.setSilent(); },
       QStringLiteral("Аватар: нет ответа от сервера аватаров за 300 мс"), true},
  };
}

class AvatarFaults : public AppTest {
 protected:
  LoopbackServer m_session;
  std::unique_ptr<HttpServer> m_avatars;

  void SetUp() override {
    m_avatars = std::make_unique<HttpServer>("200 OK", goodJpeg());
    makeConnectedForm(m_session, {"--avatar-host", QStringLiteral("127.0.0.1:%1").arg(m_avatars->port()), "--mail",
                                  "user@example.com"});
    m_form->avatars().fetcher()->transferTimeoutMs = 300;
  }

  // A message through the session shows in the conversation pane: the session is unaffected.
  void expectSessionGoesOn(const std::string& text) {
    m_session.send(packetOf(protocol::MessageAck{7, 0, "friend@host.test", text, " ", {}}));
    EXPECT_TRUE(pumpUntil([&] {
      return m_form->conversationPane()->transcriptView()->toPlainText().contains(QString::fromStdString(text));
    })) << text;
    EXPECT_TRUE(m_form->kestrix().Connected());
  }
};

// Mend: a 404 (with or without X-NoImage) means the contact has no picture: the frame stays empty
// and nothing is said; every other bad answer is said.
TEST_F(AvatarFaults, EachBadAnswerClearsThePictureAndSaysWhyWhileTheSessionGoesOn) {
  // One window for every case: each fault must also leave it fit for the next.
  const QString contactFile = m_form->avatars().folder() + QStringLiteral("/image2.jpg");
  const QString ownFile = m_form->avatars().folder() + QStringLiteral("/image1.jpg");
  const std::string good = goodJpeg();

  // The own avatar at sign-in, first from a server that gives a 404.
  m_avatars->setResponse("404 Not Found", "");
  m_session.send(packetOf(protocol::HelloAck{30}));
  auto packets = m_session.waitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  ASSERT_TRUE(pumpUntil([&] { return !m_avatars->requests().empty() && !m_form->avatars().fetcher()->busy(1); }));
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).isEmpty() ||
              !m_form->mainStatusBar()->panelText(0).startsWith(QStringLiteral("Аватар")))
      << m_form->mainStatusBar()->panelText(0).toStdString();
  EXPECT_TRUE(m_form->contacts().ownAvatar()->pixmap().isNull());
  EXPECT_FALSE(QFile::exists(ownFile));
  m_session.send(
      concat({Packet(mrim::MRIM_CS_LOGIN_ACK), packetOf(protocol::UserStatus{1, "friend@host.test", {}, 0, ""})}));
  ASSERT_TRUE(pumpUntil([&] { return m_form->contacts().model().contactCount() == 1; }));
  expectSessionGoesOn("after the own avatar");
  selectShown(*m_form, 0);

  for (const Fault& fault : faults()) {
    SCOPED_TRACE(fault.name);
    // A good picture first, so there is something to lose.
    m_avatars->setResponse("200 OK", good);
    m_form->contactsController().chooseContact();
    ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().contactAvatar()->pixmap().isNull(); }));
    ASSERT_EQ(readFile(contactFile).toStdString(), good);

    fault.apply(*m_avatars);
    m_form->mainStatusBar()->setPanelText(0, QString());
    m_form->contactsController().chooseContact();
    ASSERT_TRUE(pumpUntil([&] { return m_form->contacts().contactAvatar()->pixmap().isNull(); }));
    EXPECT_EQ(m_form->mainStatusBar()->panelText(0), fault.notice);
    EXPECT_FALSE(m_form->avatars().fetcher()->busy(2));
    if (fault.fileUntouched) {
      EXPECT_EQ(readFile(contactFile).toStdString(), good);
    }
    expectSessionGoesOn(std::string("after ") + fault.name);
  }
  EXPECT_TRUE(m_dialogs.messages.isEmpty()) << m_dialogs.messages.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(m_session.connectionCount(), 1);
}

// While the avatar server keeps a request hanging, the session is read, messages are shown and
// the window keeps working; the request then ends on the transfer time-out.
TEST_F(AvatarFaults, ServerThatNeverAnswersHoldsNothingUp) {
  m_avatars->setSilent();
  m_form->avatars().fetcher()->transferTimeoutMs = 600000;  // far beyond the test: only the session may end the wait
  m_session.send(packetOf(protocol::HelloAck{30}));
  ASSERT_EQ(m_session.waitForPackets(2).size(), 2u);
  ASSERT_TRUE(pumpUntil([&] { return m_avatars->requests().size() == 1; }));
  m_session.send(Packet(mrim::MRIM_CS_LOGIN_ACK));
  expectSessionGoesOn("while the avatar hangs");
  chooseInList(*m_form, QStringLiteral("friend@host.test"));
  m_form->conversationPane()->inputEdit()->setPlainText(QStringLiteral("reply"));
  m_form->conversationController().sendInput();
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->toPlainText().contains(QStringLiteral("  reply")));
  EXPECT_TRUE(m_form->avatars().fetcher()->busy(1));

  // Signing off does not wait for the avatar either; the hanging request is dropped with the window.
  m_form->sessionView().goOffline();
  ASSERT_TRUE(pumpUntil([&] { return m_form->mainStatusBar()->panelText(1) == QStringLiteral("Не в сети"); }));
  EXPECT_FALSE(m_form->kestrix().Connected());
  m_form.reset();
  EXPECT_TRUE(m_dialogs.messages.isEmpty());
}

std::string requestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Mend: an address whose avatar path Qt would change before sending it (a part that is "." or "..",
// an empty domain) gets no request, and the picture shown before it is cleared.
TEST_F(AvatarFaults, AddressWhosePathWouldBeChangedGetsNoRequestAndNoPicture) {
  const char* const refused[] = {"u@..abc", "u@.abc", "..@host.com", ".@host.com", "a@bcd"};
  for (const char* mail : refused) {
    SCOPED_TRACE(mail);
    const size_t before = m_avatars->requests().size();
    m_form->contacts().contactAvatar()->clear();
    m_form->showContact(QStringLiteral("friend@host.test"));
    ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().contactAvatar()->pixmap().isNull(); }));
    m_form->showContact(QString::fromLatin1(mail));
    EXPECT_TRUE(m_form->contacts().contactAvatar()->pixmap().isNull());
    EXPECT_FALSE(m_form->avatars().fetcher()->busy(2));
    // The next good address's request is the only one after the first good one.
    m_form->showContact(QStringLiteral("other@host.test"));
    ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().contactAvatar()->pixmap().isNull(); }));
    const std::vector<std::string> requests = m_avatars->requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requestLine(requests[before]), "GET /host.t/friend/_mrimavatar HTTP/1.1");
    EXPECT_EQ(requestLine(requests[before + 1]), "GET /host.t/other/_mrimavatar HTTP/1.1");
  }
  EXPECT_TRUE(m_dialogs.messages.isEmpty());
}

// Mend: the own address without '@' builds the path "///_mrimavatar", which Qt would send as
// "//_mrimavatar": no request is made for it, and the own picture stays empty.
TEST_F(AvatarFaults, OwnAddressWithoutAtGetsNoRequest) {
  LoopbackServer other;
  makeConnectedForm(other,
                    {"--avatar-host", QStringLiteral("127.0.0.1:%1").arg(m_avatars->port()), "--mail", "nobody"});
  other.send(packetOf(protocol::HelloAck{30}));
  const auto packets = other.waitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  m_form->showContact(QStringLiteral("friend@host.test"));
  ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().contactAvatar()->pixmap().isNull(); }));
  const std::vector<std::string> requests = m_avatars->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requestLine(requests[0]), "GET /host.t/friend/_mrimavatar HTTP/1.1");
  EXPECT_TRUE(m_form->contacts().ownAvatar()->pixmap().isNull());
  EXPECT_FALSE(m_form->avatars().fetcher()->busy(1));
}

}  // namespace
