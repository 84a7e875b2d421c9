// The window against the local service: at 1.16 emoji, CJK and Cyrillic go both ways as typed; at
// 1.13 what code page 1251 lacks is marked in the input and arrives as '?', as before.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "app/contact_list_model.h"
#include "app/contacts_pane.h"
#include "app/conversation_pane.h"
#include "tests/app/app_fixture.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/pump.h"

using namespace apptest;
using testsupport::PumpUntil;

namespace {

const QString kAlice = QStringLiteral("alice@kestrix.test");
const std::string kBob = "bob@kestrix.test";

class UnicodeWindow : public AppTest {
 protected:
  e2e::RunningServer server;

  // The window signed in as alice at `revision` through the service's redirector.
  void signIn(const QString& revision) {
    form.reset();
    makeForm({"--redirector", QStringLiteral("127.0.0.1:%1").arg(server.ports().redirector), "--mail", kAlice,
              "--protocol", revision, "--no-history"});
    form->kestrix.PassWord = "pw-alice";
    form->startUp();
    ASSERT_TRUE(PumpUntil([&] { return form->sessionPhase() == SessionPhase::SignedIn; }));
    form->showContact(QString::fromStdString(kBob));
  }
};

}  // namespace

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
  e2e::Peer bob(server, kBob, "pw-bob");
  bob.k.ProtocolVersion = 16;
  bob.k.UTF8Text = true;
  bob.SignIn();
  ASSERT_TRUE(bob.WaitFor("OnSuccesAuthorize"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.revision.toStdString());
    signIn(row.revision);
    QLabel* note = form->conversationPane->inputNote();
    form->input->setPlainText(typed);
    EXPECT_EQ(note->isHidden(), row.lost.isEmpty());
    if (!row.lost.isEmpty()) {
      EXPECT_EQ(note->text(), QStringLiteral("Эти символы не дойдут: %1").arg(row.lost));
    }
    form->sendInput();
    const std::string received = "OnMessage\t" + kAlice.toStdString() + "\t" + row.arriving.toStdString();
    EXPECT_TRUE(bob.WaitFor(received));
    EXPECT_TRUE(form->transcript->toPlainText().contains(QStringLiteral("  ") + row.arriving));

    bob.k.SendMessage(kAlice.toStdString(), typed.toStdString());
    EXPECT_TRUE(PumpUntil([&] {
      return form->transcript->toPlainText().contains(QStringLiteral("        ") + row.arriving);
    })) << form->transcript->toPlainText().toStdString();
    bob.events.clear();
  }
}

TEST_F(UnicodeWindow, StatusTypesAndTextsGoBothWays) {
  e2e::Peer bob(server, kBob, "pw-bob");
  bob.k.ProtocolVersion = 16;
  bob.k.UTF8Text = true;
  bob.SignIn();
  ASSERT_TRUE(bob.WaitFor("OnSuccesAuthorize"));
  signIn(QStringLiteral("16"));

  bob.k.SetXStatus("STATUS_DND", "Не беспокоить", "На работе 😀");
  ContactListModel& model = form->contacts().model();
  const QString bobMail = QString::fromStdString(kBob);
  ASSERT_TRUE(PumpUntil([&] {
    return model.find(bobMail).data(ContactListModel::StatusTextRole).toString() ==
           QStringLiteral("Не беспокоить: На работе 😀");
  }));
  EXPECT_TRUE(model.find(bobMail).data(Qt::ToolTipRole).toString().contains(QStringLiteral("На работе 😀")));

  form->statusMenuAction->menu()->findChild<QAction*>(QStringLiteral("DoNotDisturbItem"))->trigger();
  EXPECT_TRUE(PumpUntil([&] { return bob.k.ContactXStatus(kAlice.toStdString()).Type == "STATUS_DND"; }));
  EXPECT_EQ(bob.k.ContactXStatus(kAlice.toStdString()).Title, "Не беспокоить");
  EXPECT_FALSE(form->onlineAction->isChecked());
  EXPECT_TRUE(form->menuBar()->findChild<QAction*>(QStringLiteral("DoNotDisturbItem"))->isChecked());
}
