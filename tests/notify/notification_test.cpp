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
using testsupport::PumpFor;
using testsupport::PumpUntil;

class Notifications : public AppTest {
 protected:
  // As the program makes it: notifications on unless the option says otherwise.
  void makeWindow(QStringList options) {
    options << QStringLiteral("--avatar-dir") << avatarDir.path();
    form = std::make_unique<MainWindow>(apptest::MakeSettings(options), services);
  }
  void SetUp() override {
    makeWindow({QStringLiteral("--mail"), QStringLiteral("me@host.test")});
    form->onContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);  // Боб
    form->onContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  }
};

TEST_F(Notifications, InactiveWindowShowsSenderAndTheStartOfTheTextAndAClickChoosesTheContact) {
  NotificationService service;
  ASSERT_TRUE(service.registered()) << "run under dbus-run-session";
  ASSERT_FALSE(form->isActiveWindow());
  const std::string text = "<b>hi</b> " + std::string(500, 'x');
  form->onMessage(nullptr, 1, "bob@host.test", text, false);
  ASSERT_TRUE(PumpUntil([&] { return service.calls().size() == 1; }));
  const notifytest::NotifyCall& call = service.calls().front();
  EXPECT_EQ(call.appName, QStringLiteral("Kestrix"));
  EXPECT_EQ(call.summary, QStringLiteral("Боб"));
  // The start of the text, as text: a server that reads markup shows it as it was written.
  EXPECT_TRUE(call.body.startsWith(QStringLiteral("&lt;b&gt;hi&lt;/b&gt; xxx")));
  EXPECT_LE(call.body.size(), 150);
  EXPECT_TRUE(call.body.endsWith(QChar(0x2026)));
  EXPECT_TRUE(call.actions.contains(QStringLiteral("default")));
  EXPECT_EQ(form->recipient(), QString());

  service.click(call.id);
  ASSERT_TRUE(PumpUntil([&] { return form->recipient() == QStringLiteral("bob@host.test"); }));
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->panelText(2), QStringLiteral("bob@host.test"));
  EXPECT_EQ(form->onlineList->currentItem(), form->contacts().Find(QStringLiteral("bob@host.test")));
}

TEST_F(Notifications, ActiveWindowAndTheOptionOffShowNone) {
  NotificationService service;
  ASSERT_TRUE(service.registered());
  form->show();
  form->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return form->isActiveWindow(); }));
  form->onMessage(nullptr, 1, "bob@host.test", "hello", false);

  makeWindow({QStringLiteral("--no-notifications")});
  ASSERT_FALSE(form->isActiveWindow());
  form->onMessage(nullptr, 2, "carol@host.test", "hello", false);
  PumpFor(300);
  EXPECT_TRUE(service.calls().empty());
}

// Without a notification service on the bus (or without a bus) a message is shown as always.
TEST_F(Notifications, WithoutAServiceNothingHappens) {
  EXPECT_FALSE(form->notifier().serviceAvailable());
  form->onMessage(nullptr, 1, "bob@host.test", "hello", false);
  PumpFor(100);
  EXPECT_TRUE(form->transcript->toPlainText().contains(QStringLiteral("hello")));
  EXPECT_TRUE(sound.played.size() == 1);
}
