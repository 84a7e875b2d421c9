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
  ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
}

// A server's list: groups "Friends" and "Коллеги"; bob online in Friends, carol offline in
// Friends and not yet authorizing the user, dave away in Коллеги; the third group is empty.
Bytes serverList() {
  protocol::ContactList2 list;
  list.groups = {{mrim::CONTACT_FLAG_GROUP, "Friends", {}},
                 {mrim::CONTACT_FLAG_GROUP | 0x01000000, "\xCA\xEE\xEB\xEB\xE5\xE3\xE8", {}},  // Коллеги
                 {mrim::CONTACT_FLAG_GROUP | 0x02000000, "Empty", {}}};
  const std::vector<protocol::MaskField> noPhone{std::string()};
  list.contacts = {
      {0, 0, "bob@host.test", "Bob", 0, mrim::STATUS_ONLINE, noPhone},
      {0, 0, "carol@host.test", "Carol", mrim::CONTACT_INTFLAG_NOT_AUTHORIZED, mrim::STATUS_OFFLINE, noPhone},
      {0, 1, "dave@host.test", "", 0, mrim::STATUS_AWAY, noPhone},
  };
  return packetOf(list);
}

// The server's list sent to a signed-in window; true once the window lists its three contacts.
bool receiveServerList(LoopbackServer& server, MainWindow& form) {
  server.send(serverList());
  return pumpUntil([&] { return form.contacts().model().contactCount() == 3; });
}

// The MODIFY_CONTACT the window sent last, read whole.
protocol::ModifyContact sentModify(const std::vector<ReceivedPacket>& packets) {
  EXPECT_FALSE(packets.empty());
  if (packets.empty()) return {};
  EXPECT_EQ(packets.back().header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  const auto modify = packets.back().as<protocol::ModifyContact>();
  EXPECT_TRUE(modify);
  return modify.value_or(protocol::ModifyContact{});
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
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);          // Боб
  m_form->kestrix().OnContact(nullptr, 0, "carol@host.test", "\xCA\xFD\xF0\xEE\xEB", Away, clNormal);  // Кэрол
  for (int i = 0; i < 5; ++i) {
    m_form->kestrix().OnStatusChange(nullptr, "bob@host.test", Away);
    m_form->kestrix().OnStatusChange(nullptr, "bob@host.test", OnLine);
  }
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);  // a second list
  // Carol, away in the list, is listed as well.
  EXPECT_EQ(shownContacts(*m_form), QStringList({QStringLiteral("Боб"), QStringLiteral("Кэрол")}));
  m_form->kestrix().OnStatusChange(nullptr, "carol@host.test", Away);
  EXPECT_EQ(shownContacts(*m_form), QStringList({QStringLiteral("Боб"), QStringLiteral("Кэрол")}));
  EXPECT_EQ(role(*m_form, "carol@host.test", ContactListModel::AddressRole).toString(),
            QStringLiteral("carol@host.test"));
  EXPECT_EQ(role(*m_form, "carol@host.test", ContactListModel::NicknameRole).toString(), QStringLiteral("Кэрол"));
  EXPECT_EQ(role(*m_form, "carol@host.test", ContactListModel::PresenceRole).toInt(), static_cast<int>(Presence::Away));
  EXPECT_EQ(role(*m_form, "bob@host.test", ContactListModel::PresenceRole).toInt(), static_cast<int>(Presence::Online));
  EXPECT_TRUE(role(*m_form, "bob@host.test", Qt::ToolTipRole).toString().contains(QStringLiteral("bob@host.test")));
  // Away differs from online in picture and in colour.
  const QIcon bobIcon = role(*m_form, "bob@host.test", Qt::DecorationRole).value<QIcon>();
  const QIcon carolIcon = role(*m_form, "carol@host.test", Qt::DecorationRole).value<QIcon>();
  EXPECT_NE(bobIcon.pixmap(12).toImage(), carolIcon.pixmap(12).toImage());
  EXPECT_NE(role(*m_form, "bob@host.test", Qt::ForegroundRole), role(*m_form, "carol@host.test", Qt::ForegroundRole));

  // A contact without a nickname shows its address; adding a listed one lists it no second time.
  m_form->kestrix().OnStatusChange(nullptr, "dave@host.test", OnLine);
  m_form->contactsController().onAddContact(QStringLiteral("dave@host.test"), QString());
  EXPECT_TRUE(shownContacts(*m_form).contains(QStringLiteral("dave@host.test")));
  EXPECT_EQ(shownContacts(*m_form).size(), 3);
}

TEST_F(AppTest, TheServersListShowsInItsGroupsWithOfflineContactsAndTheNotAuthorizedMark) {
  LoopbackServer server;
  makeSignedInForm(server);
  ASSERT_TRUE(receiveServerList(server, *m_form));
  EXPECT_EQ(shownTree(*m_form),
            QStringList({"Friends (1/2)", "  Bob", "  Carol", "Коллеги (1/1)", "  dave@host.test", "Empty (0/0)"}));
  EXPECT_TRUE(role(*m_form, "carol@host.test", ContactListModel::NotAuthorizedRole).toBool());
  EXPECT_FALSE(role(*m_form, "bob@host.test", ContactListModel::NotAuthorizedRole).toBool());
  EXPECT_TRUE(role(*m_form, "carol@host.test", Qt::ToolTipRole).toString().contains(QStringLiteral("Не разрешил(а)")));

  // The show-offline toggle hides carol; the filter finds by address or nickname.
  m_form->contacts().tree().setShowOffline(false);
  EXPECT_EQ(shownContacts(*m_form), QStringList({"Bob", "dave@host.test"}));
  m_form->contacts().tree().setShowOffline(true);
  m_form->contacts().tree().setFilterText(QStringLiteral("car"));
  EXPECT_EQ(shownTree(*m_form), QStringList({"Friends (1/2)", "  Carol"}));
  m_form->contacts().tree().setFilterText(QString());

  // Removal sends the contact's index in the server's list (20 upwards, in the list's order) and its group.
  const struct {
    const char* mail;
    uint32_t index, group;
  } removals[] = {{"carol@host.test", 21, 0}, {"dave@host.test", 22, 1}};
  size_t sent = 2;
  for (const auto& removal : removals) {
    SCOPED_TRACE(removal.mail);
    const QModelIndex row = shownRow(*m_form, QString::fromUtf8(removal.mail));
    EXPECT_EQ(m_form->contacts().prepareContactMenu(rowRect(*m_form, row).center(), false).address,
              QString::fromUtf8(removal.mail));
    m_form->contacts().removeContactAction()->trigger();
    auto packets = server.waitForPackets(++sent);
    ASSERT_EQ(packets.size(), sent);
    ASSERT_EQ(packets.back().header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
    const protocol::ModifyContact modify = sentModify(packets);
    EXPECT_EQ(modify.id, removal.index);
    EXPECT_EQ(modify.flags, mrim::CONTACT_FLAG_REMOVED);
    EXPECT_EQ(modify.group, removal.group);
    EXPECT_EQ(modify.email, removal.mail);
  }
}

TEST_F(AppTest, UnreadCountStandsUntilTheContactIsChosenByKeyboardOrClick) {
  makeForm();
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  m_form->kestrix().OnMessage(nullptr, 1, "bob@host.test", "one", false);
  m_form->kestrix().OnMessage(nullptr, 2, "bob@host.test", "two", false);
  EXPECT_EQ(shownContacts(*m_form), QStringList({QStringLiteral("carol@host.test"), QStringLiteral("Боб (2)")}));
  EXPECT_EQ(role(*m_form, "bob@host.test", ContactListModel::UnreadRole).toInt(), 2);

  // Gone and back: the count is still there.
  m_form->kestrix().OnStatusChange(nullptr, "bob@host.test", OffLine);
  m_form->kestrix().OnStatusChange(nullptr, "bob@host.test", OnLine);
  EXPECT_EQ(shownContacts(*m_form).last(), QStringLiteral("Боб (2)"));

  // The keyboard reaches the list and choosing there is like a click; the group's heading chooses nobody.
  QTreeView* list = m_form->contacts().listView();
  list->setFocus();
  key(list, Qt::Key_Home);
  EXPECT_EQ(m_form->recipient(), QString());
  key(list, Qt::Key_Down);
  EXPECT_EQ(m_form->recipient(), QStringLiteral("carol@host.test"));
  key(list, Qt::Key_Down);
  EXPECT_EQ(m_form->recipient(), QStringLiteral("bob@host.test"));
  EXPECT_EQ(m_form->mainStatusBar()->panelText(2), QStringLiteral("bob@host.test"));
  EXPECT_EQ(shownContacts(*m_form).last(), QStringLiteral("Боб"));

  // Messages from the chosen contact are read as they come; others count.
  m_form->kestrix().OnMessage(nullptr, 3, "bob@host.test", "three", false);
  m_form->kestrix().OnMessage(nullptr, 4, "carol@host.test", "four", false);
  EXPECT_EQ(shownContacts(*m_form), QStringList({QStringLiteral("carol@host.test (1)"), QStringLiteral("Боб")}));

  // The chosen contact going offline (its row moves) chooses nobody else in its place.
  m_form->kestrix().OnStatusChange(nullptr, "bob@host.test", OffLine);
  m_form->kestrix().OnStatusChange(nullptr, "carol@host.test", OffLine);
  m_form->kestrix().OnStatusChange(nullptr, "carol@host.test", OnLine);
  EXPECT_EQ(m_form->recipient(), QStringLiteral("bob@host.test"));
  EXPECT_EQ(m_form->contacts().selectedContact(), QStringLiteral("bob@host.test"));
}

TEST_F(AppTest, TheListsKeysFilterOpenTheConversationAndTheMenuWithoutChoosingAnotherContact) {
  makeForm();
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "Bob", OnLine, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, "carol@host.test", "Carol", OnLine, clNormal);
  showActive(m_form.get());
  QTreeView* list = m_form->contacts().listView();
  auto* filter = m_form->findChild<QLineEdit*>(QStringLiteral("ContactFilter"));
  ASSERT_NE(filter, nullptr);
  chooseInList(*m_form, QStringLiteral("bob@host.test"));
  ASSERT_EQ(m_form->recipient(), QStringLiteral("bob@host.test"));

  // Typing in the list goes to the filter; the chosen contact hidden by it hands the choice to nobody.
  list->setFocus();
  key(list, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
  key(filter, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_EQ(QApplication::focusWidget(), filter);
  EXPECT_EQ(filter->text(), QStringLiteral("ca"));
  EXPECT_EQ(shownContacts(*m_form), QStringList({"Carol"}));
  EXPECT_EQ(m_form->recipient(), QStringLiteral("bob@host.test"));
  EXPECT_TRUE(pumpUntil([&] { return m_form->contacts().selectedContact().isEmpty(); }));
  EXPECT_EQ(m_form->recipient(), QStringLiteral("bob@host.test"));
  // Escape clears it and gives the list back, the chosen contact selected again.
  key(filter, Qt::Key_Escape);
  EXPECT_EQ(filter->text(), QString());
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_TRUE(pumpUntil([&] { return m_form->contacts().selectedContact() == QStringLiteral("bob@host.test"); }));
  // Ctrl+F from the list goes to the filter too.
  key(list, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), filter);
  key(filter, Qt::Key_Escape);

  // The menu key and Shift+F10 open the contact menu on the selected contact.
  for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
    key(list, modifiers == Qt::NoModifier ? Qt::Key_Menu : Qt::Key_F10, modifiers);
    ASSERT_TRUE(pumpUntil([&] { return m_form->contacts().contactMenu()->isVisible(); }));
    EXPECT_TRUE(m_form->contacts().removeContactAction()->isEnabled());
    m_form->contacts().contactMenu()->hide();
    EXPECT_EQ(m_form->contacts().takeContactTarget(), QStringLiteral("bob@host.test"));
  }

  // Enter on a contact opens its conversation: chosen, and the input pane takes the keys.
  key(list, Qt::Key_Down);
  EXPECT_EQ(m_form->recipient(), QStringLiteral("carol@host.test"));
  chooseInList(*m_form, QStringLiteral("bob@host.test"));
  list->setCurrentIndex(shownRow(*m_form, QStringLiteral("carol@host.test")));
  key(list, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  EXPECT_EQ(m_form->recipient(), QStringLiteral("carol@host.test"));
  EXPECT_EQ(QApplication::focusWidget(), m_form->conversationPane()->inputEdit());
}

TEST_F(AppTest, RemovalActsOnTheEntryUnderThePointerAfterAskingAndFollowsTheServer) {
  LoopbackServer server;
  makeSignedInForm(server);
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OnLine, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, "dave@host.test", "", OnLine, clNormal);
  chooseInList(*m_form, QStringLiteral("bob@host.test"));
  m_form->show();
  ASSERT_TRUE(pumpUntil([&] { return m_form->isVisible(); }));
  QTreeView* list = m_form->contacts().listView();
  QMenu* menu = m_form->contacts().contactMenu();
  QAction* remove = m_form->contacts().removeContactAction();

  // Right click on empty space: the menu offers no removal, whoever was selected.
  rightClick(*m_form, QPoint(5, list->viewport()->height() - 3));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_FALSE(m_form->contacts().requestAuthorizationAction()->isEnabled());
  EXPECT_TRUE(m_form->contacts().addContactAction()->isEnabled());
  menu->hide();
  EXPECT_TRUE(remove->isEnabled());

  // Right click on carol while bob is selected: the question names carol, No sends nothing.
  rightClick(*m_form, rowRect(*m_form, shownRow(*m_form, QStringLiteral("carol@host.test"))).center());
  m_dialogs.confirmAnswer = false;
  remove->trigger();
  menu->hide();
  ASSERT_EQ(m_dialogs.questions.size(), 1);
  EXPECT_TRUE(m_dialogs.questions[0].contains(QStringLiteral("carol@host.test")));

  // Yes on bob (by his nickname and address): the request goes out, the entry waits for the answer.
  m_dialogs.confirmAnswer = true;
  EXPECT_EQ(m_form->contacts().prepareContactMenu(QPoint(), true).address, QStringLiteral("bob@host.test"));
  remove->trigger();
  EXPECT_TRUE(m_dialogs.questions[1].contains(QStringLiteral("Боб <bob@host.test>")));
  auto packets = server.waitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  EXPECT_EQ(sentModify(packets).email, "bob@host.test");
  EXPECT_EQ(shownContacts(*m_form).size(), 3);
  server.send(packetOf(protocol::ModifyContactAck{0}));
  ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().model().find(QStringLiteral("bob@host.test")).isValid(); }));
  EXPECT_EQ(shownContacts(*m_form), QStringList({"carol@host.test", "dave@host.test"}));
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).contains(QStringLiteral("удалён")));

  // A refusal is said, and the entry stays.
  m_form->contacts().prepareContactMenu(rowRect(*m_form, shownContact(*m_form, 1)).center(), false);
  remove->trigger();
  ASSERT_EQ(server.waitForPackets(4).size(), 4u);
  server.send(packetOf(protocol::ModifyContactAck{2}));
  ASSERT_TRUE(pumpUntil([&] { return !m_dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(m_dialogs.messages[0].contains(QStringLiteral("dave@host.test")));
  EXPECT_EQ(shownContacts(*m_form).size(), 2);
}

TEST_F(AppTest, TheGroupMenuRenamesRemovesOnlyAnEmptyGroupAndAddsOneAsTheServerAnswers) {
  LoopbackServer server;
  makeSignedInForm(server);
  ASSERT_TRUE(receiveServerList(server, *m_form));
  m_form->show();
  ASSERT_TRUE(pumpUntil([&] { return m_form->isVisible(); }));
  ContactsPane& pane = m_form->contacts();
  const QAbstractItemModel* shown = pane.listView()->model();
  auto headingAt = [&](int group) { return rowRect(*m_form, shown->index(group, 0)).center(); };

  // On a group: its own items, not the contact's; a group with contacts cannot go, and says why.
  EXPECT_EQ(pane.prepareContactMenu(headingAt(1), false).group, 1);
  EXPECT_FALSE(pane.removeContactAction()->isVisible());
  EXPECT_TRUE(pane.renameGroupAction()->isVisible());
  EXPECT_FALSE(pane.removeGroupAction()->isEnabled());
  EXPECT_TRUE(pane.removeGroupAction()->text().contains(QStringLiteral("есть контакты")));
  EXPECT_TRUE(pane.newGroupAction()->isVisible());

  // Rename: the name asked, the request sent with the group's index, the heading renamed on the answer.
  m_dialogs.answers.push_back(QStringLiteral("Работа"));
  pane.renameGroupAction()->trigger();
  auto packets = server.waitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  const protocol::ModifyContact rename = sentModify(packets);
  EXPECT_EQ(rename.id, 1u);
  EXPECT_EQ(rename.flags, mrim::CONTACT_FLAG_GROUP);
  EXPECT_EQ(rename.email, toWire(QStringLiteral("Работа")));
  server.send(packetOf(protocol::ModifyContactAck{0}));
  ASSERT_TRUE(pumpUntil([&] { return shown->index(1, 0).data().toString() == QStringLiteral("Работа (1/1)"); }));

  // Remove the empty group: asked, sent, gone on the answer; the groups after it keep their indexes.
  pane.prepareContactMenu(headingAt(2), false);
  EXPECT_TRUE(pane.removeGroupAction()->isEnabled());
  pane.removeGroupAction()->trigger();
  ASSERT_EQ(m_dialogs.questions.size(), 1);
  EXPECT_TRUE(m_dialogs.questions[0].contains(QStringLiteral("Empty")));
  packets = server.waitForPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  const protocol::ModifyContact removal = sentModify(packets);
  EXPECT_EQ(removal.id, 2u);
  EXPECT_EQ(removal.flags, mrim::CONTACT_FLAG_GROUP | mrim::CONTACT_FLAG_REMOVED);
  server.send(packetOf(protocol::ModifyContactAck{0}));
  ASSERT_TRUE(pumpUntil([&] { return shown->rowCount() == 2; }));

  // A new group takes the index the server's answer gives; a refusal is shown by its meaning.
  m_dialogs.answers.push_back(QStringLiteral("Семья"));
  pane.newGroupAction()->trigger();
  packets = server.waitForPackets(5);
  ASSERT_EQ(packets.size(), 5u);
  ASSERT_EQ(packets[4].header.MsgType, mrim::MRIM_CS_ADD_CONTACT);
  const auto newGroup = packets[4].as<protocol::AddContact>();
  ASSERT_TRUE(newGroup);
  EXPECT_EQ(newGroup->flags, mrim::CONTACT_FLAG_GROUP);
  server.send(packetOf(protocol::AddContactAck{0, 3}));
  ASSERT_TRUE(pumpUntil([&] { return shown->rowCount() == 3; }));
  EXPECT_EQ(shown->index(2, 0).data().toString(), QStringLiteral("Семья (0/0)"));
  EXPECT_EQ(pane.model().groupName(3), QStringLiteral("Семья"));
  m_dialogs.answers.push_back(QStringLiteral("Ещё одна"));
  pane.newGroupAction()->trigger();
  ASSERT_EQ(server.waitForPackets(6).size(), 6u);
  server.send(packetOf(protocol::AddContactAck{mrim::CONTACT_OPER_GROUP_LIMIT, 0xFFFFFFFF}));
  ASSERT_TRUE(pumpUntil([&] { return !m_dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(m_dialogs.messages[0].contains(QStringLiteral("сколько позволяет сервер")));
}

TEST_F(AppTest, RenamingAndMovingAContactSendItsIndexGroupAndNicknameAndTheListFollowsTheAnswer) {
  LoopbackServer server;
  makeSignedInForm(server);
  ASSERT_TRUE(receiveServerList(server, *m_form));
  ContactsPane& pane = m_form->contacts();
  QTreeView* list = pane.listView();
  size_t sent = 2;
  auto nextModify = [&] {
    auto packets = server.waitForPackets(++sent);
    EXPECT_EQ(packets.size(), sent);
    return sentModify(packets);
  };
  auto expectFields = [](const protocol::ModifyContact& modify, uint32_t index, uint32_t group, const char* mail,
                         const QString& nick) {
    EXPECT_EQ(modify.id, index);
    EXPECT_EQ(modify.flags, 0u);
    EXPECT_EQ(modify.group, group);
    EXPECT_EQ(modify.email, mail);
    EXPECT_EQ(modify.nick, toWire(nick));
    EXPECT_EQ(modify.phones, "");
  };

  // F2 on the selected contact asks for the name, offering the one it has; the entry keeps it until the answer.
  chooseInList(*m_form, QStringLiteral("bob@host.test"));
  list->setFocus();
  m_dialogs.answers.push_back(QStringLiteral("Роберт"));
  key(list, Qt::Key_F2);
  ASSERT_EQ(m_dialogs.inputPrompts.size(), 1);
  EXPECT_TRUE(m_dialogs.inputPrompts[0].contains(QStringLiteral("bob@host.test")));
  expectFields(nextModify(), 20, 0, "bob@host.test", QStringLiteral("Роберт"));
  EXPECT_EQ(shownContacts(*m_form).front(), QStringLiteral("Bob"));
  server.send(packetOf(protocol::ModifyContactAck{0}));
  ASSERT_TRUE(pumpUntil([&] { return shownContacts(*m_form).contains(QStringLiteral("Роберт")); }));
  EXPECT_EQ(pane.model().nickname(QStringLiteral("bob@host.test")), QStringLiteral("Роберт"));

  // The move menu lists the groups, the contact's own one checked and not offered.
  pane.prepareContactMenu(rowRect(*m_form, shownRow(*m_form, QStringLiteral("dave@host.test"))).center(), false);
  const QList<QAction*> groups = pane.moveMenu()->actions();
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[1]->text(), QStringLiteral("Коллеги"));
  EXPECT_TRUE(groups[1]->isChecked());
  EXPECT_FALSE(groups[1]->isEnabled());
  EXPECT_TRUE(groups[2]->isEnabled());
  groups[2]->trigger();
  expectFields(nextModify(), 22, 2, "dave@host.test", QString());
  server.send(packetOf(protocol::ModifyContactAck{0}));
  ASSERT_TRUE(pumpUntil([&] { return role(*m_form, "dave@host.test", ContactListModel::GroupRole).toInt() == 2; }));
  EXPECT_EQ(shownTree(*m_form),
            QStringList({"Friends (1/2)", "  Роберт", "  Carol", "Коллеги (0/0)", "Empty (1/1)", "  dave@host.test"}));

  // A refusal is told by its meaning; the entry stays as it was.
  pane.prepareContactMenu(rowRect(*m_form, shownRow(*m_form, QStringLiteral("carol@host.test"))).center(), false);
  m_dialogs.answers.push_back(QStringLiteral("Кэрол"));
  pane.renameContactAction()->trigger();
  nextModify();
  server.send(packetOf(protocol::ModifyContactAck{mrim::CONTACT_OPER_INVALID_INFO}));
  ASSERT_TRUE(pumpUntil([&] { return !m_dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(m_dialogs.messages[0].contains(QStringLiteral("Неверные данные"))) << m_dialogs.messages[0].toStdString();
  EXPECT_EQ(pane.model().nickname(QStringLiteral("carol@host.test")), QStringLiteral("Carol"));
  EXPECT_TRUE(pane.model().find(QStringLiteral("carol@host.test")).isValid());
}

TEST_F(AppTest, DeleteKeyRemovesTheChosenContactAfterAskingAndTheInputNoLongerSendsToThem) {
  // Mend: the removed contact stayed the one the input sends to.
  LoopbackServer server;
  makeSignedInForm(server);
  ASSERT_TRUE(receiveServerList(server, *m_form));
  QTreeView* list = m_form->contacts().listView();
  chooseInList(*m_form, QStringLiteral("bob@host.test"));
  ASSERT_EQ(m_form->recipient(), QStringLiteral("bob@host.test"));
  list->setFocus();

  // Delete asks, naming the contact; No sends nothing.
  m_dialogs.confirmAnswer = false;
  key(list, Qt::Key_Delete);
  ASSERT_EQ(m_dialogs.questions.size(), 1);
  EXPECT_TRUE(m_dialogs.questions[0].contains(QStringLiteral("Bob <bob@host.test>")));
  m_dialogs.confirmAnswer = true;
  key(list, Qt::Key_Delete);
  auto packets = server.waitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  EXPECT_EQ(sentModify(packets).id, 20u);
  EXPECT_EQ(sentModify(packets).flags, mrim::CONTACT_FLAG_REMOVED);
  server.send(packetOf(protocol::ModifyContactAck{0}));
  ASSERT_TRUE(pumpUntil([&] { return !m_form->contacts().model().find(QStringLiteral("bob@host.test")).isValid(); }));

  EXPECT_EQ(m_form->recipient(), QString());
  EXPECT_EQ(m_form->contacts().selectedContact(), QString());
  EXPECT_EQ(m_form->mainStatusBar()->panelText(2), QString());
  m_form->conversationPane()->inputEdit()->setPlainText(QStringLiteral("still there?"));
  m_form->conversationController().sendInput();
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).contains(QStringLiteral("не выбран")));
  EXPECT_EQ(m_form->conversationPane()->inputEdit()->toPlainText(), QStringLiteral("still there?"));
  // The authorization request to carol is the first packet after the removal: neither the text nor a
  // typing notice went out.
  m_form->contacts().prepareContactMenu(rowRect(*m_form, shownRow(*m_form, QStringLiteral("carol@host.test"))).center(),
                                        false);
  m_form->contacts().requestAuthorizationAction()->trigger();
  packets = server.waitForPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  ASSERT_EQ(packets[3].header.MsgType, mrim::MRIM_CS_MESSAGE);
  const auto request = packets[3].as<protocol::Message>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->to, "carol@host.test");
}
