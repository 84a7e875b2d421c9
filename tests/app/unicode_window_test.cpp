// The window against the local service: at 1.16 emoji, CJK and Cyrillic go both ways as typed; at
// 1.13 what code page 1251 lacks is marked in the input and arrives as '?', as before.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "app/contact_list_model.h"
#include "app/contacts_pane.h"
#include "app/conversation_pane.h"
#include "app/presence_icons.h"
#include "app/tray_icon.h"
#include "tests/app/app_fixture.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/pump.h"

using namespace apptest;
using testsupport::pumpUntil;

namespace {

const QString kAlice = QStringLiteral("alice@kestrix.test");
const std::string kBob = "bob@kestrix.test";

QImage mark(const QIcon& icon) { return icon.pixmap(12, 12).toImage(); }
QImage mark(Presence presence) { return mark(presenceIcon(presence)); }

// Runs the real window against a service started for the test, with bob as a second client of the
// same service. signIn() may be called several times in one test; each call replaces the window,
// so alice can come back at another revision while bob stays signed in.
class UnicodeWindow : public AppTest {
 protected:
  e2e::RunningServer m_server;

  // The window signed in as alice at `revision` through the service's redirector.
  void signIn(const QString& revision) {
    // The old window goes before the new one is made, so two windows signed in as alice never
    // exist together.
    m_form.reset();
    makeForm({"--redirector", QStringLiteral("127.0.0.1:%1").arg(m_server.ports().redirector), "--mail", kAlice,
              "--protocol", revision, "--no-history"});
    // Has to be set before startUp(), which begins the sign-in awaited below.
    m_form->kestrix().PassWord = "pw-alice";
    m_form->sessionView().startUp();
    ASSERT_TRUE(pumpUntil([&] { return m_form->session().phase() == SessionPhase::SignedIn; }));
    m_form->showContact(QString::fromStdString(kBob));
  }
};

}  // namespace

// At 1.13 each character outside code page 1251 arrives as one '?': the emoji gives one although
// it takes two UTF-16 units, 你好 gives two and ✓ one, while the Cyrillic passes unchanged.
TEST_F(UnicodeWindow, TextsGoBothWaysAsTheRevisionCarriesThem) {
  const QString typed = QStringLiteral("Привет 😀 你好 ✓");
  const struct {
    QString revision;
    QString lost;      // what the input marks
    QString arriving;  // what bob gets, and what alice sees of bob's answer
  } rows[] = {
      {QStringLiteral("16"), QString(), typed},
      {QStringLiteral("13"), QStringLiteral("😀 你 好 ✓"), QStringLiteral("Привет ? ?? ?")},
  };
  // Bob stays at 1.16 with UTF-8 texts through both rows, so alice's revision is the only thing
  // that varies.
  e2e::Peer bob(m_server, kBob, "pw-bob");
  bob.k.ProtocolVersion = 16;
  bob.k.UTF8Text = true;
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.revision.toStdString());
    signIn(row.revision);
    QLabel* note = m_form->conversationPane()->inputNote();
    m_form->conversationPane()->inputEdit()->setPlainText(typed);
    // isHidden() reads the note's own state, whether or not the window around it is on screen.
    EXPECT_EQ(note->isHidden(), row.lost.isEmpty());
    if (!row.lost.isEmpty()) {
      EXPECT_EQ(note->text(), QStringLiteral("Эти символы не дойдут: %1").arg(row.lost));
    }
    m_form->conversationController().sendInput();
    const std::string received = "OnMessage\t" + kAlice.toStdString() + "\t" + row.arriving.toStdString();
    EXPECT_TRUE(bob.waitFor(received));
    EXPECT_TRUE(
        m_form->conversationPane()->transcriptView()->toPlainText().contains(QStringLiteral("  ") + row.arriving));

    // Bob sends the full text in both rows; at 1.13 the loss shows on alice's side. His answer
    // reads the same as the line she sent, so the wait looks for the eight spaces before it.
    bob.k.SendMessage(kAlice.toStdString(), typed.toStdString());
    EXPECT_TRUE(pumpUntil([&] {
      return m_form->conversationPane()->transcriptView()->toPlainText().contains(QStringLiteral("        ") +
                                                                                  row.arriving);
    })) << m_form->conversationPane()->transcriptView()->toPlainText().toStdString();
    // Otherwise the next row's wait could look through events left from this one.
    bob.events.clear();
  }
}

TEST_F(UnicodeWindow, StatusTypesAndTextsGoBothWays) {
  e2e::Peer bob(m_server, kBob, "pw-bob");
  bob.k.ProtocolVersion = 16;
  bob.k.UTF8Text = true;
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
  signIn(QStringLiteral("16"));

  // Type, title and description; the list joins the last two as "title: description". The change
  // travels through the service, so the model is polled until it shows.
  bob.k.SetXStatus("STATUS_DND", "Не беспокоить", "На работе 😀");
  ContactListModel& model = m_form->contacts().model();
  const QString bobMail = QString::fromStdString(kBob);
  ASSERT_TRUE(pumpUntil([&] {
    return model.find(bobMail).data(ContactListModel::StatusTextRole).toString() ==
           QStringLiteral("Не беспокоить: На работе 😀");
  }));
  EXPECT_TRUE(model.find(bobMail).data(Qt::ToolTipRole).toString().contains(QStringLiteral("На работе 😀")));
  // Busy has a mark of its own, in the list and on the own-status button alike.
  EXPECT_EQ(model.find(bobMail).data(ContactListModel::PresenceRole).toInt(), static_cast<int>(Presence::DoNotDisturb));
  const QImage busy = mark(Presence::DoNotDisturb);
  EXPECT_EQ(mark(model.find(bobMail).data(Qt::DecorationRole).value<QIcon>()), busy);
  for (const Presence other : {Presence::Online, Presence::Away, Presence::ReadyToChat, Presence::Invisible})
    EXPECT_NE(mark(other), busy) << static_cast<int>(other);
  EXPECT_TRUE(model.find(bobMail).data(Qt::ToolTipRole).toString().contains(QStringLiteral("не беспокоить")));
  // The type is in lower case here, unlike STATUS_DND above, and must still be recognised as
  // ReadyToChat.
  bob.k.SetXStatus("status_chat", "Готов поболтать", "");
  EXPECT_TRUE(pumpUntil([&] {
    return model.find(bobMail).data(ContactListModel::PresenceRole).toInt() == static_cast<int>(Presence::ReadyToChat);
  }));
  // Taken while alice is still plainly online, to compare with the icon after her own change
  // below.
  const QImage trayOnline = m_form->tray().icon().pixmap(32, 32).toImage();

  apptest::menuAction(*m_form, "N4")->menu()->findChild<QAction*>(QStringLiteral("DoNotDisturbItem"))->trigger();
  // The window's own button and tray icon are checked at once, without pumping events; only bob's
  // view of the change has to be waited for.
  EXPECT_EQ(mark(m_form->mainStatusBar()->ownStatusButton()->icon()), busy);
  EXPECT_NE(m_form->tray().icon().pixmap(32, 32).toImage(), trayOnline);
  EXPECT_TRUE(pumpUntil([&] { return bob.k.ContactXStatus(kAlice.toStdString()).Type == "STATUS_DND"; }));
  EXPECT_EQ(bob.k.ContactXStatus(kAlice.toStdString()).Title, "Не беспокоить");
  EXPECT_FALSE(apptest::menuAction(*m_form, "N5")->isChecked());
  EXPECT_TRUE(m_form->menuBar()->findChild<QAction*>(QStringLiteral("DoNotDisturbItem"))->isChecked());
}
