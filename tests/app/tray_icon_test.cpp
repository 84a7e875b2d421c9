// The tray icon: its menu (the statuses, Показать/Скрыть, Выход), its picture and tool tip (the own
// status, the unread count), a click on it, and where closing the window goes. The tests stand in for
// the desktop's notification area, so no icon appears on the desktop of whoever runs them.
#include "app/tray_icon.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTimer>

#include "app/preferences.h"
#include "kestrix_version.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

// The menu's entries as the user reads them, "|" for a separator.
QStringList entries(const QMenu* menu) {
  QStringList out;
  for (const QAction* action : menu->actions())
    out << (action->isSeparator() ? QStringLiteral("|") : QString(action->text()).remove(QLatin1Char('&')));
  return out;
}

// Finds an action by the caption the user reads, with the '&' mnemonic marks dropped; the first
// match wins. A caption that is not there is recorded as a test failure and gives nullptr.
QAction* entry(const QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (QString(action->text()).remove(QLatin1Char('&')) == text) return action;
  ADD_FAILURE() << "no entry " << text.toStdString();
  return nullptr;
}

// Drawn at one fixed size, so that two pictures of the icon can be compared pixel for pixel.
QImage picture(const TrayIcon& tray) { return tray.icon().pixmap(32, 32).toImage(); }

// Each call overwrites the same kestrix.ini in `dir`, so the file holds the current case only. The
// text reaches the disk when `out` is destroyed on return, before the caller hands the path on.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text) {
  const QString file = dir.filePath(QStringLiteral("kestrix.ini"));
  QFile out(file);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(text);
  return file;
}

}  // namespace

TEST_F(AppTest, TrayMenuChangesTheStatusAndShowsOrHidesTheWindow) {
  LoopbackServer server;
  makeSignedInForm(server);
  TrayIcon& tray = m_form->tray();
  m_form->show();
  ASSERT_TRUE(pumpUntil([&] { return m_form->isVisible(); }));
  EXPECT_EQ(entries(tray.menu()).join(QLatin1Char(',')),
            QStringLiteral("В сети,Отошёл,Невидимый,Не в сети,|,Скрыть,|,Выход"));
  const QString title = QStringLiteral("Kestrix ") + QLatin1String(release::kVersion);
  EXPECT_EQ(tray.toolTip(), title + QStringLiteral(" — В сети"));
  const QImage online = picture(tray);

  entry(tray.menu(), QStringLiteral("Отошёл"))->trigger();
  // Signing in accounts for the first two packets, so the status change is the third, at index 2.
  const auto packets = server.waitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_CHANGE_STATUS);
  EXPECT_EQ(tray.toolTip(), title + QStringLiteral(" — Отошёл"));
  EXPECT_NE(picture(tray), online);
  EXPECT_TRUE(entry(tray.menu(), QStringLiteral("Отошёл"))->isChecked());
  EXPECT_FALSE(entry(tray.menu(), QStringLiteral("В сети"))->isChecked());

  // One action does both: its caption names what the next trigger will do, so it reads Показать
  // while the window is hidden and Скрыть while it is shown.
  tray.showHideAction()->trigger();
  EXPECT_FALSE(m_form->isVisible());
  EXPECT_TRUE(tray.holdsWindow());
  EXPECT_EQ(tray.showHideAction()->text(), QStringLiteral("Показать"));
  EXPECT_TRUE(m_form->kestrix().Connected());  // hidden, still signed in
  tray.showHideAction()->trigger();
  EXPECT_TRUE(m_form->isVisible());
  EXPECT_FALSE(tray.holdsWindow());
  EXPECT_EQ(tray.showHideAction()->text(), QStringLiteral("Скрыть"));
}

TEST_F(AppTest, TrayCountsUnreadMessagesAndAClickOpensTheConversationWaitingLongest) {
  makeForm();
  TrayIcon& tray = m_form->tray();
  // Replaces the question to the desktop, so that close() further down goes to the tray whatever
  // desktop runs the test.
  tray.trayAvailable = [] { return true; };
  m_form->show();
  const QString bob = QStringLiteral("bob@kestrix.test"), carol = QStringLiteral("carol@kestrix.test");
  chooseInList(*m_form, bob);
  ASSERT_EQ(m_form->recipient(), bob);
  const QImage nothingUnread = picture(tray);

  m_form->conversationController().onMessage(bob, QStringLiteral("в открытом разговоре: прочитано"));
  // The unread count stands on a second line of the tool tip, so no line break means nothing is
  // unread: bob's conversation is the open one.
  EXPECT_EQ(tray.toolTip().count(QLatin1Char('\n')), 0);
  m_form->conversationController().onMessage(carol, QStringLiteral("1"));
  m_form->conversationController().onMessage(QStringLiteral("dave@kestrix.test"), QStringLiteral("2"));
  m_form->conversationController().onMessage(carol, QStringLiteral("3"));
  EXPECT_TRUE(tray.toolTip().endsWith(QStringLiteral("\nНепрочитанных сообщений: 3")));
  EXPECT_NE(picture(tray), nothingUnread);

  // Carol wrote "1" before dave wrote "2", so she has waited longest and is opened first. That
  // reads both of her messages and takes the count from 3 to 1; the next click opens dave and
  // leaves none.
  tray.activate();
  EXPECT_EQ(m_form->recipient(), carol);
  EXPECT_TRUE(tray.toolTip().endsWith(QStringLiteral("\nНепрочитанных сообщений: 1")));
  tray.activate();
  EXPECT_EQ(m_form->recipient(), QStringLiteral("dave@kestrix.test"));
  EXPECT_EQ(picture(tray), nothingUnread);

  // In the tray, what the chosen contact writes is unread too, until the window comes back.
  m_form->close();
  // The rest depends on the window being in the tray: dave is still the recipient there, and his
  // message counts as unread only because the window is hidden.
  ASSERT_TRUE(tray.holdsWindow());
  m_form->conversationController().onMessage(QStringLiteral("dave@kestrix.test"), QStringLiteral("4"));
  EXPECT_TRUE(tray.toolTip().endsWith(QStringLiteral("\nНепрочитанных сообщений: 1")));
  tray.activate();
  EXPECT_TRUE(m_form->isVisible());
  EXPECT_EQ(m_form->recipient(), QStringLiteral("dave@kestrix.test"));
  EXPECT_EQ(picture(tray), nothingUnread);
}

TEST_F(AppTest, ClosingTheWindowGoesToTheTrayOnlyWhereOneExistsAndTheSettingSaysSo) {
  const struct {
    const char* name;
    bool trayExists;
    QByteArray ini;  // the --settings file; empty: none
    bool wantInTray;
  } cases[] = {
      {"a tray, nothing set", true, {}, true},
      {"a tray, set on", true, "[window]\ncloseToTray=true\n", true},
      {"a tray, set off", true, "[window]\ncloseToTray=false\n", false},
      {"no tray, set on", false, "[window]\ncloseToTray=true\n", false},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList options;
    // A row without ini text passes no --settings at all, which leaves the choice to the default.
    if (!c.ini.isEmpty()) options << QStringLiteral("--settings") << writeIni(dir, c.ini);
    makeForm(options);
    m_form->tray().trayAvailable = [&c] { return c.trayExists; };
    m_form->show();
    // QWidget::close() returns false when the window refuses the close event. The window ends up
    // invisible either way, so this result and holdsWindow() are what tell hiding in the tray from
    // a real close.
    EXPECT_EQ(m_form->close(), !c.wantInTray);
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_EQ(m_form->tray().holdsWindow(), c.wantInTray);
    // Only a real close lets the window's downloads go.
    EXPECT_EQ(m_form->avatars().fetcher() != nullptr, c.wantInTray);
  }
}

// Three sources in order: the settings file, the kept choice, then the default of true. In "file
// over kept" the file says true and the kept choice false, and true stands; in "kept only" nothing
// outranks the kept false, so the result is false.
TEST(CloseToTraySetting, OnUnlessSetOffAndTheSettingsFileWinsOverTheKeptChoice) {
  const struct {
    const char* name;
    QByteArray ini;
    std::optional<bool> kept;
    bool want;
  } cases[] = {
      {"neither", {}, std::nullopt, true},
      {"kept only", {}, false, false},
      {"file only", "[window]\ncloseToTray=false\n", std::nullopt, false},
      {"file over kept", "[window]\ncloseToTray=true\n", false, true},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList options;
    if (!c.ini.isEmpty()) options << QStringLiteral("--settings") << writeIni(dir, c.ini);
    startup::Settings settings = makeSettings(options);
    // Named after the row, so a choice kept for one row cannot reach the next. Where nothing is
    // kept, this test does not create the file and fillGaps() gets a path with nothing behind it.
    const QString keptFile = dir.filePath(QStringLiteral("%1.conf").arg(c.name));
    if (c.kept) {
      // The inner scope matters: QSettings writes its changes out when it is destroyed, which has
      // to happen before fillGaps() reads the file.
      QSettings kept(keptFile, QSettings::IniFormat);
      kept.setValue(QStringLiteral("window/closeToTray"), *c.kept);
    }
    preferences::fillGaps(keptFile, settings);
    EXPECT_EQ(settings.closeToTray, c.want);
  }
}

// Mend: a conversation opened for a contact that is not listed leaves no other entry selected.
TEST_F(AppTest, OpeningAnUnlistedContactsConversationSelectsNoOtherEntry) {
  makeForm();
  m_form->show();
  // Bob is selected first so that there is a selection to lose; with an empty one the last check
  // would prove nothing.
  chooseInList(*m_form, QStringLiteral("bob@kestrix.test"));
  m_form->conversationController().onMessage(QStringLiteral("carol@kestrix.test"), QStringLiteral("1"));
  m_form->tray().activate();
  EXPECT_EQ(m_form->recipient(), QStringLiteral("carol@kestrix.test"));
  EXPECT_TRUE(m_form->contacts().selectedContact().isEmpty());
}

// Mend: Выход closes the window as the program quits, also where closing would hide it in the tray.
TEST_F(AppTest, QuitClosesTheWindowThatClosingWouldHideInTheTray) {
  makeForm();
  m_form->tray().trayAvailable = [] { return true; };
  m_form->show();
  // The quit acts only from the application's own loop.
  QTimer::singleShot(0, m_form.get(), [this] { entry(m_form->tray().menu(), QStringLiteral("Выход"))->trigger(); });
  // A guard against hanging: if the quit never comes, the loop ends after 20 seconds with code 1
  // and the check for 0 below fails.
  QTimer::singleShot(20000, m_form.get(), [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(m_form->isVisible());
  // A window hidden in the tray is invisible too, so this check is the one that shows it was
  // really closed.
  EXPECT_FALSE(m_form->tray().holdsWindow());
}
