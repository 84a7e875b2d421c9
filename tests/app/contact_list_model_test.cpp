// The contact list's model: groups as top-level rows with their contacts below, an address listed
// once, presence and unread changes in place, nicknames and unread counts that outlive an entry,
// and a model that Qt's own model checker finds consistent through all of it.
#include "app/contact_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

QStringList names(const ContactListModel& model, int group) {
  QStringList shown;
  const QModelIndex parent = model.groupIndex(group);
  for (int row = 0; row < model.rowCount(parent); ++row) shown << model.index(row, 0, parent).data().toString();
  return shown;
}

}  // namespace

TEST(ContactListModel, GroupsHoldTheirContactsAndEachAddressStandsOnce) {
  ContactListModel model;
  QAbstractItemModelTester checker(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.groupCount(), 1);  // the implicit group
  model.setGroups({QStringLiteral("Friends"), QStringLiteral("Коллеги")});
  model.setNickname(QStringLiteral("bob@x"), QStringLiteral("Bob"));
  model.upsertContact(QStringLiteral("bob@x"), Presence::Online, 0);
  model.upsertContact(QStringLiteral("carol@x"), Presence::Offline, 1);
  model.upsertContact(QStringLiteral("dave@x"), Presence::Away, 7);  // no such group: the first
  model.upsertContact(QStringLiteral("bob@x"), Presence::Away, 1);   // listed: moves, not doubled
  EXPECT_EQ(names(model, 0), QStringList({"dave@x"}));
  EXPECT_EQ(names(model, 1), QStringList({"carol@x", "Bob"}));
  EXPECT_EQ(model.contactCount(), 3);

  const QModelIndex bob = model.find(QStringLiteral("bob@x"));
  EXPECT_EQ(bob.parent(), model.groupIndex(1));
  EXPECT_EQ(bob.data(ContactListModel::AddressRole).toString(), QStringLiteral("bob@x"));
  EXPECT_EQ(bob.data(ContactListModel::NicknameRole).toString(), QStringLiteral("Bob"));
  EXPECT_EQ(bob.data(ContactListModel::PresenceRole).toInt(), static_cast<int>(Presence::Away));
  EXPECT_EQ(bob.data(ContactListModel::GroupRole).toInt(), 1);
  EXPECT_EQ(model.groupIndex(1).data().toString(), QStringLiteral("Коллеги"));
  EXPECT_TRUE(model.groupIndex(1).data(ContactListModel::IsGroupRole).toBool());

  // Fewer groups: the contacts of a group that went join the first.
  model.setGroups({QStringLiteral("All")});
  EXPECT_EQ(names(model, 0), QStringList({"dave@x", "carol@x", "Bob"}));
  model.removeContact(QStringLiteral("carol@x"));
  model.removeContact(QStringLiteral("nobody@x"));
  EXPECT_EQ(names(model, 0), QStringList({"dave@x", "Bob"}));
  EXPECT_EQ(model.find(QStringLiteral("bob@x")).row(), 1);
}

TEST(ContactListModel, PresenceAndUnreadChangeTheRowInPlaceAndOutliveTheEntry) {
  ContactListModel model;
  QAbstractItemModelTester checker(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.upsertContact(QStringLiteral("a@x"), Presence::Online);
  model.upsertContact(QStringLiteral("b@x"), Presence::Online);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  model.setPresence(QStringLiteral("a@x"), Presence::Away);
  model.countUnread(QStringLiteral("a@x"));
  model.countUnread(QStringLiteral("a@x"));
  EXPECT_EQ(changes.count(), 3);
  EXPECT_EQ(moves.count() + resets.count(), 0);
  const QModelIndex a = model.find(QStringLiteral("a@x"));
  EXPECT_EQ(a.row(), 0);
  EXPECT_EQ(a.data().toString(), QStringLiteral("a@x (2)"));
  EXPECT_EQ(a.data(ContactListModel::UnreadRole).toInt(), 2);
  EXPECT_EQ(a.data(Qt::ForegroundRole).value<QColor>(), QColor(0x80, 0x80, 0x80));
  EXPECT_FALSE(model.find(QStringLiteral("b@x")).data(Qt::ForegroundRole).isValid());

  // The session ends: the entries go, the count and the nickname stay for the next one.
  model.setNickname(QStringLiteral("a@x"), QStringLiteral("Анна"));
  model.clearContacts();
  EXPECT_EQ(model.rowCount(model.groupIndex(0)), 0);
  model.countUnread(QStringLiteral("a@x"));  // a message from a contact not listed
  EXPECT_EQ(model.upsertContact(QStringLiteral("a@x"), Presence::Online).data().toString(), QStringLiteral("Анна (3)"));
  model.clearUnread(QStringLiteral("a@x"));
  EXPECT_EQ(model.find(QStringLiteral("a@x")).data().toString(), QStringLiteral("Анна"));
  model.forget();
  EXPECT_EQ(model.upsertContact(QStringLiteral("a@x"), Presence::Online).data().toString(), QStringLiteral("a@x"));
}

TEST(ContactListModel, ANotAuthorizedContactIsMarkedUntilItAuthorizesAndAnotherAccountForgetsIt) {
  ContactListModel model;
  QAbstractItemModelTester checker(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const QString bob = QStringLiteral("bob@x");
  model.setNotAuthorized(bob, true);  // from the list, before the contact is listed
  model.upsertContact(bob, Presence::Unknown);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(model.find(bob).data(ContactListModel::NotAuthorizedRole).toBool());
  EXPECT_TRUE(model.find(bob).data(Qt::ToolTipRole).toString().contains(QStringLiteral("Не разрешил(а) вам видеть")));

  model.setNotAuthorized(bob, false);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(model.find(bob).data(ContactListModel::NotAuthorizedRole).toBool());
  EXPECT_FALSE(model.find(bob).data(Qt::ToolTipRole).toString().contains(QStringLiteral("Не разрешил")));

  model.setNotAuthorized(bob, true);
  model.forget();
  EXPECT_FALSE(model.notAuthorized(bob));
}
