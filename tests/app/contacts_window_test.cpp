// The contact list as a user meets it: each contact once, nicknames with the address as tool tip,
// away told apart, unread counts until the contact is chosen, keyboard choice, and removal that
// asks first, acts only on the entry it was opened on and follows the server's answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>

#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;
using protocol::toWire;

namespace {

QStringList entries(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

QVariant role(MainWindow& form, const char* mail, int role) {
  QListWidgetItem* item = form.contacts().find(QString::fromUtf8(mail));
  return item ? item->data(role) : QVariant();
}

void key(QWidget* target, int code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
}

// A right click at a point of the list's viewport, through the real event path.
void rightClick(MainWindow& form, const QPoint& at) {
  QWidget* viewport = form.onlineList->viewport();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &event);
}

}  // namespace

TEST_F(AppTest, ContactIsListedOnceWithNickTipAndPresence) {
  makeForm();
  form->kestrix.OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);          // Боб
  form->kestrix.OnContact(nullptr, 0, "carol@host.test", "\xCA\xFD\xF0\xEE\xEB", Away, clNormal);  // Кэрол
  for (int i = 0; i < 5; ++i) {
    form->kestrix.OnStatusChange(nullptr, "bob@host.test", Away);
    form->kestrix.OnStatusChange(nullptr, "bob@host.test", OnLine);
  }
  form->kestrix.OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);  // a second list
  EXPECT_EQ(entries(form->onlineList), QStringList({QStringLiteral("Боб")}));

  // Carol was away in the list, so not listed; she shows her nickname when she comes.
  form->kestrix.OnStatusChange(nullptr, "carol@host.test", Away);
  EXPECT_EQ(entries(form->onlineList), QStringList({QStringLiteral("Боб"), QStringLiteral("Кэрол")}));
  EXPECT_EQ(role(*form, "carol@host.test", ContactList::MailRole).toString(), QStringLiteral("carol@host.test"));
  EXPECT_EQ(role(*form, "carol@host.test", ContactList::NickRole).toString(), QStringLiteral("Кэрол"));
  EXPECT_EQ(role(*form, "carol@host.test", ContactList::PresenceRole).toInt(), static_cast<int>(Presence::Away));
  EXPECT_EQ(role(*form, "bob@host.test", ContactList::PresenceRole).toInt(), static_cast<int>(Presence::Online));
  QListWidgetItem* bob = form->contacts().find(QStringLiteral("bob@host.test"));
  QListWidgetItem* carol = form->contacts().find(QStringLiteral("carol@host.test"));
  EXPECT_TRUE(bob->toolTip().contains(QStringLiteral("bob@host.test")));
  // Away differs from online in picture and in colour.
  EXPECT_NE(bob->icon().pixmap(12).toImage(), carol->icon().pixmap(12).toImage());
  EXPECT_NE(bob->foreground(), carol->foreground());

  // A contact without a nickname shows its address; adding a listed one lists it no second time.
  form->kestrix.OnStatusChange(nullptr, "dave@host.test", OnLine);
  form->onAddContact(QStringLiteral("dave@host.test"), QString());
  EXPECT_EQ(entries(form->onlineList).last(), QStringLiteral("dave@host.test"));
  EXPECT_EQ(form->onlineList->count(), 3);
}

TEST_F(AppTest, UnreadCountStandsUntilTheContactIsChosenByKeyboardOrClick) {
  makeForm();
  form->kestrix.OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);
  form->kestrix.OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  form->kestrix.OnMessage(nullptr, 1, "bob@host.test", "one", false);
  form->kestrix.OnMessage(nullptr, 2, "bob@host.test", "two", false);
  EXPECT_EQ(entries(form->onlineList).first(), QStringLiteral("Боб (2)"));
  EXPECT_EQ(role(*form, "bob@host.test", ContactList::UnreadRole).toInt(), 2);

  // Gone and back: the count is still there.
  form->kestrix.OnStatusChange(nullptr, "bob@host.test", OffLine);
  form->kestrix.OnStatusChange(nullptr, "bob@host.test", OnLine);
  EXPECT_EQ(entries(form->onlineList).last(), QStringLiteral("Боб (2)"));

  // The keyboard reaches the list and choosing there is like a click.
  form->onlineList->setFocus();
  key(form->onlineList, Qt::Key_Home);
  EXPECT_EQ(form->recipient(), QStringLiteral("carol@host.test"));
  key(form->onlineList, Qt::Key_Down);
  EXPECT_EQ(form->recipient(), QStringLiteral("bob@host.test"));
  EXPECT_EQ(form->panelText(2), QStringLiteral("bob@host.test"));
  EXPECT_EQ(entries(form->onlineList).last(), QStringLiteral("Боб"));

  // Messages from the chosen contact are read as they come; others count.
  form->kestrix.OnMessage(nullptr, 3, "bob@host.test", "three", false);
  form->kestrix.OnMessage(nullptr, 4, "carol@host.test", "four", false);
  EXPECT_EQ(entries(form->onlineList), QStringList({QStringLiteral("carol@host.test (1)"), QStringLiteral("Боб")}));

  // The chosen contact going offline chooses nobody else in its place.
  form->kestrix.OnStatusChange(nullptr, "bob@host.test", OffLine);
  form->kestrix.OnStatusChange(nullptr, "carol@host.test", OffLine);
  form->kestrix.OnStatusChange(nullptr, "carol@host.test", OnLine);
  EXPECT_EQ(form->recipient(), QStringLiteral("bob@host.test"));
}

TEST_F(AppTest, RemovalActsOnTheEntryUnderThePointerAfterAskingAndFollowsTheServer) {
  LoopbackServer server;
  makeSignedInForm(server);
  form->kestrix.OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);
  form->kestrix.OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  form->kestrix.OnContact(nullptr, 0, "dave@host.test", "", OnLine, clNormal);
  form->onlineList->setCurrentRow(0);  // bob chosen
  form->show();
  ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));

  // Right click on empty space: the menu offers no removal, whoever was selected.
  rightClick(*form, QPoint(5, form->onlineList->viewport()->height() - 3));
  EXPECT_TRUE(form->contactMenu->isVisible());
  EXPECT_FALSE(form->removeContactAction->isEnabled());
  EXPECT_FALSE(form->requestAuthorizationAction->isEnabled());
  EXPECT_TRUE(form->addContactAction->isEnabled());
  form->contactMenu->hide();
  EXPECT_TRUE(form->removeContactAction->isEnabled());

  // Right click on carol while bob is selected: the question names carol, No sends nothing.
  const QRect carolRect = form->onlineList->visualItemRect(form->contacts().find(QStringLiteral("carol@host.test")));
  rightClick(*form, carolRect.center());
  dialogs.confirmAnswer = false;
  form->removeContactAction->trigger();
  form->contactMenu->hide();
  ASSERT_EQ(dialogs.questions.size(), 1);
  EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("carol@host.test")));

  // Yes on bob (by his nickname and address): the request goes out, the entry waits for the answer.
  dialogs.confirmAnswer = true;
  EXPECT_EQ(form->prepareContactMenu(QPoint(), true), QStringLiteral("bob@host.test"));
  form->removeContactAction->trigger();
  EXPECT_TRUE(dialogs.questions[1].contains(QStringLiteral("Боб <bob@host.test>")));
  auto packets = server.WaitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  packets[2].UL();
  packets[2].UL();
  packets[2].UL();
  EXPECT_EQ(packets[2].LPS(), "bob@host.test");
  EXPECT_EQ(form->onlineList->count(), 3);
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0));
  ASSERT_TRUE(PumpUntil([&] { return form->contacts().find(QStringLiteral("bob@host.test")) == nullptr; }));
  EXPECT_EQ(entries(form->onlineList), QStringList({"carol@host.test", "dave@host.test"}));
  EXPECT_TRUE(form->panelText(0).contains(QStringLiteral("удалён")));

  // A refusal is said, and the entry stays.
  form->prepareContactMenu(form->onlineList->visualItemRect(form->onlineList->item(1)).center(), false);
  form->removeContactAction->trigger();
  ASSERT_EQ(server.WaitForPackets(4).size(), 4u);
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(2));
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("dave@host.test")));
  EXPECT_EQ(form->onlineList->count(), 2);
}
