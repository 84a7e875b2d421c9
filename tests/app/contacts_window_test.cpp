// The contact list as a user meets it: every contact of the server's list in its group, each once,
// nicknames with the address as tool tip, away and offline told apart, unread counts until the
// contact is chosen, the keyboard (arrows, Enter, typing into the filter, the menu key), and the
// contact and group menus that act on the entry they were opened on and follow the server's answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;
using protocol::toWire;

namespace {

QVariant role(MainWindow& form, const char* mail, int role) {
  return form.contacts().model().find(QString::fromUtf8(mail)).data(role);
}

// The row the tree shows for the address.
QModelIndex shownRow(MainWindow& form, const QString& mail) {
  return form.contacts().tree().proxy()->mapFromSource(form.contacts().model().find(mail));
}

QRect rowRect(MainWindow& form, const QModelIndex& shown) { return form.contacts().listView()->visualRect(shown); }

void key(QWidget* target, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
  QCoreApplication::sendEvent(target, &press);
}

// A right click at a point of the list's viewport, through the real event path.
void rightClick(MainWindow& form, const QPoint& at) {
  QWidget* viewport = form.contacts().listView()->viewport();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &event);
}

void showActive(QWidget* window) {
  window->show();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(PumpUntil([&] { return window->isActiveWindow(); }));
}

// A server's list: groups "Friends" and "Коллеги"; bob online in Friends, carol offline in
// Friends and not yet authorizing the user, dave away in Коллеги; the third group is empty.
Packet serverList() {
  Packet list(mrim::MRIM_CS_CONTACT_LIST2);
  list.UL(0).UL(3).LPS("us").LPS("uussuus");
  list.UL(mrim::CONTACT_FLAG_GROUP).LPS("Friends");
  list.UL(mrim::CONTACT_FLAG_GROUP | 0x01000000).LPS("\xCA\xEE\xEB\xEB\xE5\xE3\xE8");  // Коллеги
  list.UL(mrim::CONTACT_FLAG_GROUP | 0x02000000).LPS("Empty");
  list.UL(0).UL(0).LPS("bob@host.test").LPS("Bob").UL(0).UL(mrim::STATUS_ONLINE).LPS("");
  list.UL(0)
      .UL(0)
      .LPS("carol@host.test")
      .LPS("Carol")
      .UL(mrim::CONTACT_INTFLAG_NOT_AUTHORIZED)
      .UL(mrim::STATUS_OFFLINE)
      .LPS("");
  list.UL(0).UL(1).LPS("dave@host.test").LPS("").UL(0).UL(mrim::STATUS_AWAY).LPS("");
  return list;
}

// Every row the tree shows, contacts indented under their group.
QStringList shownTree(MainWindow& form) {
  QStringList rows;
  const QAbstractItemModel* model = form.contacts().listView()->model();
  for (int group = 0; group < model->rowCount(); ++group) {
    const QModelIndex heading = model->index(group, 0);
    rows << heading.data().toString();
    for (int row = 0; row < model->rowCount(heading); ++row)
      rows << QStringLiteral("  ") + model->index(row, 0, heading).data().toString();
  }
  return rows;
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
  // Carol, away in the list, is listed as well.
  EXPECT_EQ(shownContacts(*form), QStringList({QStringLiteral("Боб"), QStringLiteral("Кэрол")}));
  form->kestrix.OnStatusChange(nullptr, "carol@host.test", Away);
  EXPECT_EQ(shownContacts(*form), QStringList({QStringLiteral("Боб"), QStringLiteral("Кэрол")}));
  EXPECT_EQ(role(*form, "carol@host.test", ContactListModel::AddressRole).toString(),
            QStringLiteral("carol@host.test"));
  EXPECT_EQ(role(*form, "carol@host.test", ContactListModel::NicknameRole).toString(), QStringLiteral("Кэрол"));
  EXPECT_EQ(role(*form, "carol@host.test", ContactListModel::PresenceRole).toInt(), static_cast<int>(Presence::Away));
  EXPECT_EQ(role(*form, "bob@host.test", ContactListModel::PresenceRole).toInt(), static_cast<int>(Presence::Online));
  EXPECT_TRUE(role(*form, "bob@host.test", Qt::ToolTipRole).toString().contains(QStringLiteral("bob@host.test")));
  // Away differs from online in picture and in colour.
  const QIcon bobIcon = role(*form, "bob@host.test", Qt::DecorationRole).value<QIcon>();
  const QIcon carolIcon = role(*form, "carol@host.test", Qt::DecorationRole).value<QIcon>();
  EXPECT_NE(bobIcon.pixmap(12).toImage(), carolIcon.pixmap(12).toImage());
  EXPECT_NE(role(*form, "bob@host.test", Qt::ForegroundRole), role(*form, "carol@host.test", Qt::ForegroundRole));

  // A contact without a nickname shows its address; adding a listed one lists it no second time.
  form->kestrix.OnStatusChange(nullptr, "dave@host.test", OnLine);
  form->onAddContact(QStringLiteral("dave@host.test"), QString());
  EXPECT_TRUE(shownContacts(*form).contains(QStringLiteral("dave@host.test")));
  EXPECT_EQ(shownContacts(*form).size(), 3);
}

TEST_F(AppTest, TheServersListShowsInItsGroupsWithOfflineContactsAndTheNotAuthorizedMark) {
  LoopbackServer server;
  makeSignedInForm(server);
  server.Send(serverList());
  ASSERT_TRUE(PumpUntil([&] { return form->contacts().model().contactCount() == 3; }));
  EXPECT_EQ(shownTree(*form),
            QStringList({"Friends (1/2)", "  Bob", "  Carol", "Коллеги (1/1)", "  dave@host.test", "Empty (0/0)"}));
  EXPECT_TRUE(role(*form, "carol@host.test", ContactListModel::NotAuthorizedRole).toBool());
  EXPECT_FALSE(role(*form, "bob@host.test", ContactListModel::NotAuthorizedRole).toBool());
  EXPECT_TRUE(role(*form, "carol@host.test", Qt::ToolTipRole).toString().contains(QStringLiteral("Не разрешил(а)")));

  // The show-offline toggle hides carol; the filter finds by address or nickname.
  form->contacts().tree().setShowOffline(false);
  EXPECT_EQ(shownContacts(*form), QStringList({"Bob", "dave@host.test"}));
  form->contacts().tree().setShowOffline(true);
  form->contacts().tree().setFilterText(QStringLiteral("car"));
  EXPECT_EQ(shownTree(*form), QStringList({"Friends (1/2)", "  Carol"}));
  form->contacts().tree().setFilterText(QString());

  // Removal sends the contact's index in the server's list (20 upwards, in the list's order) and its group.
  const struct {
    const char* mail;
    uint32_t index, group;
  } removals[] = {{"carol@host.test", 21, 0}, {"dave@host.test", 22, 1}};
  size_t sent = 2;
  for (const auto& removal : removals) {
    SCOPED_TRACE(removal.mail);
    const QModelIndex row = shownRow(*form, QString::fromUtf8(removal.mail));
    EXPECT_EQ(form->contacts().prepareContactMenu(rowRect(*form, row).center(), false).address,
              QString::fromUtf8(removal.mail));
    form->contacts().removeContactAction()->trigger();
    auto packets = server.WaitForPackets(++sent);
    ASSERT_EQ(packets.size(), sent);
    ReceivedPacket& modify = packets.back();
    ASSERT_EQ(modify.header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
    EXPECT_EQ(modify.UL(), removal.index);
    EXPECT_EQ(modify.UL(), mrim::CONTACT_FLAG_REMOVED);
    EXPECT_EQ(modify.UL(), removal.group);
    EXPECT_EQ(modify.LPS(), removal.mail);
  }
}

TEST_F(AppTest, UnreadCountStandsUntilTheContactIsChosenByKeyboardOrClick) {
  makeForm();
  form->kestrix.OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);
  form->kestrix.OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  form->kestrix.OnMessage(nullptr, 1, "bob@host.test", "one", false);
  form->kestrix.OnMessage(nullptr, 2, "bob@host.test", "two", false);
  EXPECT_EQ(shownContacts(*form), QStringList({QStringLiteral("carol@host.test"), QStringLiteral("Боб (2)")}));
  EXPECT_EQ(role(*form, "bob@host.test", ContactListModel::UnreadRole).toInt(), 2);

  // Gone and back: the count is still there.
  form->kestrix.OnStatusChange(nullptr, "bob@host.test", OffLine);
  form->kestrix.OnStatusChange(nullptr, "bob@host.test", OnLine);
  EXPECT_EQ(shownContacts(*form).last(), QStringLiteral("Боб (2)"));

  // The keyboard reaches the list and choosing there is like a click; the group's heading chooses nobody.
  QTreeView* list = form->contacts().listView();
  list->setFocus();
  key(list, Qt::Key_Home);
  EXPECT_EQ(form->recipient(), QString());
  key(list, Qt::Key_Down);
  EXPECT_EQ(form->recipient(), QStringLiteral("carol@host.test"));
  key(list, Qt::Key_Down);
  EXPECT_EQ(form->recipient(), QStringLiteral("bob@host.test"));
  EXPECT_EQ(form->panelText(2), QStringLiteral("bob@host.test"));
  EXPECT_EQ(shownContacts(*form).last(), QStringLiteral("Боб"));

  // Messages from the chosen contact are read as they come; others count.
  form->kestrix.OnMessage(nullptr, 3, "bob@host.test", "three", false);
  form->kestrix.OnMessage(nullptr, 4, "carol@host.test", "four", false);
  EXPECT_EQ(shownContacts(*form), QStringList({QStringLiteral("carol@host.test (1)"), QStringLiteral("Боб")}));

  // The chosen contact going offline (its row moves) chooses nobody else in its place.
  form->kestrix.OnStatusChange(nullptr, "bob@host.test", OffLine);
  form->kestrix.OnStatusChange(nullptr, "carol@host.test", OffLine);
  form->kestrix.OnStatusChange(nullptr, "carol@host.test", OnLine);
  EXPECT_EQ(form->recipient(), QStringLiteral("bob@host.test"));
  EXPECT_EQ(form->contacts().selectedContact(), QStringLiteral("bob@host.test"));
}

TEST_F(AppTest, TheListsKeysFilterOpenTheConversationAndTheMenuWithoutChoosingAnotherContact) {
  makeForm();
  form->kestrix.OnContact(nullptr, 0, "bob@host.test", "Bob", OnLine, clNormal);
  form->kestrix.OnContact(nullptr, 0, "carol@host.test", "Carol", OnLine, clNormal);
  showActive(form.get());
  QTreeView* list = form->contacts().listView();
  auto* filter = form->findChild<QLineEdit*>(QStringLiteral("ContactFilter"));
  ASSERT_NE(filter, nullptr);
  chooseInList(*form, QStringLiteral("bob@host.test"));
  ASSERT_EQ(form->recipient(), QStringLiteral("bob@host.test"));

  // Typing in the list goes to the filter; the chosen contact hidden by it hands the choice to nobody.
  list->setFocus();
  key(list, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
  key(filter, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_EQ(QApplication::focusWidget(), filter);
  EXPECT_EQ(filter->text(), QStringLiteral("ca"));
  EXPECT_EQ(shownContacts(*form), QStringList({"Carol"}));
  EXPECT_EQ(form->recipient(), QStringLiteral("bob@host.test"));
  EXPECT_TRUE(PumpUntil([&] { return form->contacts().selectedContact().isEmpty(); }));
  EXPECT_EQ(form->recipient(), QStringLiteral("bob@host.test"));
  // Escape clears it and gives the list back, the chosen contact selected again.
  key(filter, Qt::Key_Escape);
  EXPECT_EQ(filter->text(), QString());
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_TRUE(PumpUntil([&] { return form->contacts().selectedContact() == QStringLiteral("bob@host.test"); }));
  // Ctrl+F from the list goes to the filter too.
  key(list, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), filter);
  key(filter, Qt::Key_Escape);

  // The menu key and Shift+F10 open the contact menu on the selected contact.
  for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
    key(list, modifiers == Qt::NoModifier ? Qt::Key_Menu : Qt::Key_F10, modifiers);
    ASSERT_TRUE(PumpUntil([&] { return form->contacts().contactMenu()->isVisible(); }));
    EXPECT_TRUE(form->contacts().removeContactAction()->isEnabled());
    form->contacts().contactMenu()->hide();
    EXPECT_EQ(form->contacts().takeContactTarget(), QStringLiteral("bob@host.test"));
  }

  // Enter on a contact opens its conversation: chosen, and the input pane takes the keys.
  key(list, Qt::Key_Down);
  EXPECT_EQ(form->recipient(), QStringLiteral("carol@host.test"));
  chooseInList(*form, QStringLiteral("bob@host.test"));
  list->setCurrentIndex(shownRow(*form, QStringLiteral("carol@host.test")));
  key(list, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  EXPECT_EQ(form->recipient(), QStringLiteral("carol@host.test"));
  EXPECT_EQ(QApplication::focusWidget(), form->input);
}

TEST_F(AppTest, RemovalActsOnTheEntryUnderThePointerAfterAskingAndFollowsTheServer) {
  LoopbackServer server;
  makeSignedInForm(server);
  form->kestrix.OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);
  form->kestrix.OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  form->kestrix.OnContact(nullptr, 0, "dave@host.test", "", OnLine, clNormal);
  chooseInList(*form, QStringLiteral("bob@host.test"));
  form->show();
  ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));
  QTreeView* list = form->contacts().listView();
  QMenu* menu = form->contacts().contactMenu();
  QAction* remove = form->contacts().removeContactAction();

  // Right click on empty space: the menu offers no removal, whoever was selected.
  rightClick(*form, QPoint(5, list->viewport()->height() - 3));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_FALSE(form->contacts().requestAuthorizationAction()->isEnabled());
  EXPECT_TRUE(form->contacts().addContactAction()->isEnabled());
  menu->hide();
  EXPECT_TRUE(remove->isEnabled());

  // Right click on carol while bob is selected: the question names carol, No sends nothing.
  rightClick(*form, rowRect(*form, shownRow(*form, QStringLiteral("carol@host.test"))).center());
  dialogs.confirmAnswer = false;
  remove->trigger();
  menu->hide();
  ASSERT_EQ(dialogs.questions.size(), 1);
  EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("carol@host.test")));

  // Yes on bob (by his nickname and address): the request goes out, the entry waits for the answer.
  dialogs.confirmAnswer = true;
  EXPECT_EQ(form->contacts().prepareContactMenu(QPoint(), true).address, QStringLiteral("bob@host.test"));
  remove->trigger();
  EXPECT_TRUE(dialogs.questions[1].contains(QStringLiteral("Боб <bob@host.test>")));
  auto packets = server.WaitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  packets[2].UL();
  packets[2].UL();
  packets[2].UL();
  EXPECT_EQ(packets[2].LPS(), "bob@host.test");
  EXPECT_EQ(shownContacts(*form).size(), 3);
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0));
  ASSERT_TRUE(PumpUntil([&] { return !form->contacts().model().find(QStringLiteral("bob@host.test")).isValid(); }));
  EXPECT_EQ(shownContacts(*form), QStringList({"carol@host.test", "dave@host.test"}));
  EXPECT_TRUE(form->panelText(0).contains(QStringLiteral("удалён")));

  // A refusal is said, and the entry stays.
  form->contacts().prepareContactMenu(rowRect(*form, shownContact(*form, 1)).center(), false);
  remove->trigger();
  ASSERT_EQ(server.WaitForPackets(4).size(), 4u);
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(2));
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("dave@host.test")));
  EXPECT_EQ(shownContacts(*form).size(), 2);
}

TEST_F(AppTest, TheGroupMenuRenamesRemovesOnlyAnEmptyGroupAndAddsOneAsTheServerAnswers) {
  LoopbackServer server;
  makeSignedInForm(server);
  server.Send(serverList());
  ASSERT_TRUE(PumpUntil([&] { return form->contacts().model().contactCount() == 3; }));
  form->show();
  ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));
  ContactsPane& pane = form->contacts();
  const QAbstractItemModel* shown = pane.listView()->model();
  auto headingAt = [&](int group) { return rowRect(*form, shown->index(group, 0)).center(); };

  // On a group: its own items, not the contact's; a group with contacts cannot go, and says why.
  EXPECT_EQ(pane.prepareContactMenu(headingAt(1), false).group, 1);
  EXPECT_FALSE(pane.removeContactAction()->isVisible());
  EXPECT_TRUE(pane.renameGroupAction()->isVisible());
  EXPECT_FALSE(pane.removeGroupAction()->isEnabled());
  EXPECT_TRUE(pane.removeGroupAction()->text().contains(QStringLiteral("есть контакты")));
  EXPECT_TRUE(pane.newGroupAction()->isVisible());

  // Rename: the name asked, the request sent with the group's index, the heading renamed on the answer.
  dialogs.answers.push_back(QStringLiteral("Работа"));
  pane.renameGroupAction()->trigger();
  auto packets = server.WaitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  EXPECT_EQ(packets[2].UL(), 1u);
  EXPECT_EQ(packets[2].UL(), mrim::CONTACT_FLAG_GROUP);
  packets[2].UL();
  EXPECT_EQ(packets[2].LPS(), toWire(QStringLiteral("Работа")));
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0));
  ASSERT_TRUE(PumpUntil([&] { return shown->index(1, 0).data().toString() == QStringLiteral("Работа (1/1)"); }));

  // Remove the empty group: asked, sent, gone on the answer; the groups after it keep their indexes.
  pane.prepareContactMenu(headingAt(2), false);
  EXPECT_TRUE(pane.removeGroupAction()->isEnabled());
  pane.removeGroupAction()->trigger();
  ASSERT_EQ(dialogs.questions.size(), 1);
  EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("Empty")));
  packets = server.WaitForPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[3].UL(), 2u);
  EXPECT_EQ(packets[3].UL(), mrim::CONTACT_FLAG_GROUP | mrim::CONTACT_FLAG_REMOVED);
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0));
  ASSERT_TRUE(PumpUntil([&] { return shown->rowCount() == 2; }));

  // A new group takes the index the server's answer gives; a refusal is shown by its meaning.
  dialogs.answers.push_back(QStringLiteral("Семья"));
  pane.newGroupAction()->trigger();
  packets = server.WaitForPackets(5);
  ASSERT_EQ(packets.size(), 5u);
  ASSERT_EQ(packets[4].header.MsgType, mrim::MRIM_CS_ADD_CONTACT);
  EXPECT_EQ(packets[4].UL(), mrim::CONTACT_FLAG_GROUP);
  server.Send(Packet(mrim::MRIM_CS_ADD_CONTACT_ACK).UL(0).UL(3));
  ASSERT_TRUE(PumpUntil([&] { return shown->rowCount() == 3; }));
  EXPECT_EQ(shown->index(2, 0).data().toString(), QStringLiteral("Семья (0/0)"));
  EXPECT_EQ(pane.model().groupName(3), QStringLiteral("Семья"));
  dialogs.answers.push_back(QStringLiteral("Ещё одна"));
  pane.newGroupAction()->trigger();
  ASSERT_EQ(server.WaitForPackets(6).size(), 6u);
  server.Send(Packet(mrim::MRIM_CS_ADD_CONTACT_ACK).UL(mrim::CONTACT_OPER_GROUP_LIMIT).UL(0xFFFFFFFF));
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("сколько позволяет сервер")));
}

TEST_F(AppTest, RenamingAndMovingAContactSendItsIndexGroupAndNicknameAndTheListFollowsTheAnswer) {
  LoopbackServer server;
  makeSignedInForm(server);
  server.Send(serverList());
  ASSERT_TRUE(PumpUntil([&] { return form->contacts().model().contactCount() == 3; }));
  ContactsPane& pane = form->contacts();
  QTreeView* list = pane.listView();
  size_t sent = 2;
  auto nextModify = [&] {
    auto packets = server.WaitForPackets(++sent);
    EXPECT_EQ(packets.size(), sent);
    EXPECT_EQ(packets.empty() ? 0u : packets.back().header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
    return packets.empty() ? ReceivedPacket() : packets.back();
  };
  auto expectFields = [](ReceivedPacket& modify, uint32_t index, uint32_t group, const char* mail,
                         const QString& nick) {
    EXPECT_EQ(modify.UL(), index);
    EXPECT_EQ(modify.UL(), 0u);
    EXPECT_EQ(modify.UL(), group);
    EXPECT_EQ(modify.LPS(), mail);
    EXPECT_EQ(modify.LPS(), toWire(nick));
    EXPECT_EQ(modify.LPS(), "");
  };

  // F2 on the selected contact asks for the name, offering the one it has; the entry keeps it until the answer.
  chooseInList(*form, QStringLiteral("bob@host.test"));
  list->setFocus();
  dialogs.answers.push_back(QStringLiteral("Роберт"));
  key(list, Qt::Key_F2);
  ASSERT_EQ(dialogs.inputPrompts.size(), 1);
  EXPECT_TRUE(dialogs.inputPrompts[0].contains(QStringLiteral("bob@host.test")));
  ReceivedPacket rename = nextModify();
  expectFields(rename, 20, 0, "bob@host.test", QStringLiteral("Роберт"));
  EXPECT_EQ(shownContacts(*form).front(), QStringLiteral("Bob"));
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0));
  ASSERT_TRUE(PumpUntil([&] { return shownContacts(*form).contains(QStringLiteral("Роберт")); }));
  EXPECT_EQ(pane.model().nickname(QStringLiteral("bob@host.test")), QStringLiteral("Роберт"));

  // The move menu lists the groups, the contact's own one checked and not offered.
  pane.prepareContactMenu(rowRect(*form, shownRow(*form, QStringLiteral("dave@host.test"))).center(), false);
  const QList<QAction*> groups = pane.moveMenu()->actions();
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[1]->text(), QStringLiteral("Коллеги"));
  EXPECT_TRUE(groups[1]->isChecked());
  EXPECT_FALSE(groups[1]->isEnabled());
  EXPECT_TRUE(groups[2]->isEnabled());
  groups[2]->trigger();
  ReceivedPacket move = nextModify();
  expectFields(move, 22, 2, "dave@host.test", QString());
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0));
  ASSERT_TRUE(PumpUntil([&] { return role(*form, "dave@host.test", ContactListModel::GroupRole).toInt() == 2; }));
  EXPECT_EQ(shownTree(*form),
            QStringList({"Friends (1/2)", "  Роберт", "  Carol", "Коллеги (0/0)", "Empty (1/1)", "  dave@host.test"}));

  // A refusal is told by its meaning; the entry stays as it was.
  pane.prepareContactMenu(rowRect(*form, shownRow(*form, QStringLiteral("carol@host.test"))).center(), false);
  dialogs.answers.push_back(QStringLiteral("Кэрол"));
  pane.renameContactAction()->trigger();
  nextModify();
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(mrim::CONTACT_OPER_INVALID_INFO));
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("Неверные данные"))) << dialogs.messages[0].toStdString();
  EXPECT_EQ(pane.model().nickname(QStringLiteral("carol@host.test")), QStringLiteral("Carol"));
  EXPECT_TRUE(pane.model().find(QStringLiteral("carol@host.test")).isValid());
}

TEST_F(AppTest, DeleteKeyRemovesTheChosenContactAfterAskingAndTheInputNoLongerSendsToThem) {
  // Mend: the removed contact stayed the one the input sends to.
  LoopbackServer server;
  makeSignedInForm(server);
  server.Send(serverList());
  ASSERT_TRUE(PumpUntil([&] { return form->contacts().model().contactCount() == 3; }));
  QTreeView* list = form->contacts().listView();
  chooseInList(*form, QStringLiteral("bob@host.test"));
  ASSERT_EQ(form->recipient(), QStringLiteral("bob@host.test"));
  list->setFocus();

  // Delete asks, naming the contact; No sends nothing.
  dialogs.confirmAnswer = false;
  key(list, Qt::Key_Delete);
  ASSERT_EQ(dialogs.questions.size(), 1);
  EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("Bob <bob@host.test>")));
  dialogs.confirmAnswer = true;
  key(list, Qt::Key_Delete);
  auto packets = server.WaitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  EXPECT_EQ(packets[2].UL(), 20u);
  EXPECT_EQ(packets[2].UL(), mrim::CONTACT_FLAG_REMOVED);
  server.Send(Packet(mrim::MRIM_CS_MODIFY_CONTACT_ACK).UL(0));
  ASSERT_TRUE(PumpUntil([&] { return !form->contacts().model().find(QStringLiteral("bob@host.test")).isValid(); }));

  EXPECT_EQ(form->recipient(), QString());
  EXPECT_EQ(form->contacts().selectedContact(), QString());
  EXPECT_EQ(form->panelText(2), QString());
  form->input->setPlainText(QStringLiteral("still there?"));
  form->sendInput();
  EXPECT_TRUE(form->panelText(0).contains(QStringLiteral("не выбран")));
  EXPECT_EQ(form->input->toPlainText(), QStringLiteral("still there?"));
  // The authorization request to carol is the first packet after the removal: neither the text nor a
  // typing notice went out.
  form->contacts().prepareContactMenu(rowRect(*form, shownRow(*form, QStringLiteral("carol@host.test"))).center(),
                                      false);
  form->contacts().requestAuthorizationAction()->trigger();
  packets = server.WaitForPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  ASSERT_EQ(packets[3].header.MsgType, mrim::MRIM_CS_MESSAGE);
  packets[3].UL();
  EXPECT_EQ(packets[3].LPS(), "carol@host.test");
}
