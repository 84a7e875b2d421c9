// Desktop notifications for a message that comes while the window is inactive, against a
// notification service of the test's own on a private session bus (dbus-run-session), and with
// no service and no bus at all.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/app/app_fixture.h"
#include "tests/notify/notification_service.h"
#include "tests/support/pump.h"

using apptest::AppTest;
using notifytest::NotificationService;
using testsupport::pumpFor;
using testsupport::pumpUntil;

class Notifications : public AppTest {
 protected:
  // As the program makes it: notifications on unless the option says otherwise.
  void makeWindow(QStringList options) {
    options << QStringLiteral("--avatar-dir") << m_avatarDir.path();
    m_form = std::make_unique<MainWindow>(apptest::makeSettings(options), m_services);
  }
  void SetUp() override {
    makeWindow({QStringLiteral("--mail"), QStringLiteral("me@host.test")});
    m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);  // Боб
    m_form->kestrix().OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  }
};

TEST_F(Notifications, InactiveWindowShowsSenderAndTheStartOfTheTextAndAClickChoosesTheContact) {
  NotificationService service;
  ASSERT_TRUE(service.registered()) << "run under dbus-run-session";
  ASSERT_FALSE(m_form->isActiveWindow());
  const std::string text = "<b>hi</b> " + std::string(500, 'x');
  m_form->kestrix().OnMessage(nullptr, 1, "bob@host.test", text, false);
  ASSERT_TRUE(pumpUntil([&] { return service.calls().size() == 1; }));
  const notifytest::NotifyCall& call = service.calls().front();
  EXPECT_EQ(call.appName, QStringLiteral("Kestrix"));
  EXPECT_EQ(call.summary, QStringLiteral("Боб"));
  // The start of the text, as text: a server that reads markup shows it as it was written.
  EXPECT_TRUE(call.body.startsWith(QStringLiteral("&lt;b&gt;hi&lt;/b&gt; xxx")));
  EXPECT_LE(call.body.size(), 150);
  EXPECT_TRUE(call.body.endsWith(QChar(0x2026)));
  EXPECT_TRUE(call.actions.contains(QStringLiteral("default")));
  EXPECT_EQ(m_form->recipient(), QString());

  service.click(call.id);
  ASSERT_TRUE(pumpUntil([&] { return m_form->recipient() == QStringLiteral("bob@host.test"); }));
  EXPECT_TRUE(m_form->isVisible());
  EXPECT_EQ(m_form->mainStatusBar()->panelText(2), QStringLiteral("bob@host.test"));
  EXPECT_EQ(m_form->contacts().selectedContact(), QStringLiteral("bob@host.test"));
}

// A burst never waits for the bus and never piles up notifications: each contact has one, and the
// messages that came while its call was on the way are merged into one replacement showing the newest.
TEST_F(Notifications, ABurstReplacesTheContactsOneNotification) {
  NotificationService service;
  ASSERT_TRUE(service.registered());
  ASSERT_FALSE(m_form->isActiveWindow());
  for (int i = 1; i <= 50; ++i)
    m_form->kestrix().OnMessage(nullptr, i, "bob@host.test", "message " + std::to_string(i), false);
  m_form->kestrix().OnMessage(nullptr, 51, "carol@host.test", "from carol", false);
  ASSERT_TRUE(pumpUntil([&] { return service.calls().size() == 3; }));
  pumpFor(200);
  const auto& calls = service.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].body, QStringLiteral("message 1"));
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[1].body, QStringLiteral("from carol"));
  EXPECT_EQ(calls[1].replacesId, 0u);
  EXPECT_EQ(calls[2].body, QStringLiteral("message 50"));
  EXPECT_EQ(calls[2].replacesId, calls[0].id);

  // Once closed, the contact's next message opens a new one.
  const uint closed = calls[0].id;
  const QString bob = QStringLiteral("bob@host.test");
  EXPECT_EQ(m_form->notifier().shownId(bob), closed);
  service.CloseNotification(closed);
  ASSERT_TRUE(pumpUntil([&] { return m_form->notifier().shownId(bob) == 0; }));
  m_form->kestrix().OnMessage(nullptr, 52, "bob@host.test", "again", false);
  ASSERT_TRUE(pumpUntil([&] { return service.calls().size() == 4; }));
  EXPECT_EQ(service.calls()[3].replacesId, 0u);
}

TEST_F(Notifications, ActiveWindowAndTheOptionOffShowNone) {
  NotificationService service;
  ASSERT_TRUE(service.registered());
  m_form->show();
  m_form->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return m_form->isActiveWindow(); }));
  m_form->kestrix().OnMessage(nullptr, 1, "bob@host.test", "hello", false);

  makeWindow({QStringLiteral("--no-notifications")});
  ASSERT_FALSE(m_form->isActiveWindow());
  m_form->kestrix().OnMessage(nullptr, 2, "carol@host.test", "hello", false);
  pumpFor(300);
  EXPECT_TRUE(service.calls().empty());
}

// Without a notification service on the bus (or without a bus) a message is shown as always.
TEST_F(Notifications, WithoutAServiceNothingHappens) {
  EXPECT_FALSE(m_form->notifier().serviceAvailable());
  m_form->kestrix().OnMessage(nullptr, 1, "bob@host.test", "hello", false);
  pumpFor(100);
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->toPlainText().contains(QStringLiteral("hello")));
  EXPECT_TRUE(m_sound.played.size() == 1);
}
