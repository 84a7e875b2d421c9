// The contact tree as the user sees it: groups in the server's order headed with their counts,
// online contacts first and by name, offline ones below or hidden, the filter, and the choices
// (collapsed groups, offline shown) kept across a restart of the window; a contact's status text on a
// second line under its name.
#include "app/contact_tree.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "app/contact_delegate.h"
#include "app/contact_list_model.h"
#include "tests/support/pump.h"

namespace {

// Every row the tree shows, a contact indented under its group; a collapsed group shows "+".
QStringList shown(const ContactTree& tree) {
  QStringList rows;
  const QAbstractItemModel* model = tree.view()->model();
  for (int group = 0; group < model->rowCount(); ++group) {
    const QModelIndex heading = model->index(group, 0);
    const bool open = tree.view()->isExpanded(heading);
    rows << (open ? QString() : QStringLiteral("+")) + heading.data().toString();
    if (!open) continue;
    for (int row = 0; row < model->rowCount(heading); ++row)
      rows << QStringLiteral("  ") + model->index(row, 0, heading).data().toString();
  }
  return rows;
}

void fill(ContactListModel& model) {
  model.setGroups({QStringLiteral("Friends"), QStringLiteral("Коллеги")});
  const struct {
    const char* address;
    const char* nick;
    Presence presence;
    int group;
  } contacts[] = {
      {"zed@x.ru", "Zed", Presence::Online, 0},  {"carol@x.ru", "Кэрол", Presence::Offline, 0},
      {"bob@x.ru", "bob", Presence::Away, 0},    {"amy@x.ru", "Amy", Presence::Offline, 0},
      {"dave@work.ru", "", Presence::Online, 1},
  };
  for (const auto& contact : contacts) {
    model.setNickname(QString::fromUtf8(contact.address), QString::fromUtf8(contact.nick));
    model.upsertContact(QString::fromUtf8(contact.address), contact.presence, contact.group);
  }
}

}  // namespace

TEST(ContactTree, GroupsInServerOrderOnlineFirstThenByNameAndAPresenceChangeMovesItsRow) {
  ContactListModel model;
  fill(model);
  ContactTree tree(&model, QStringLiteral("ListBox1"), QString());
  EXPECT_EQ(tree.view()->objectName(), QStringLiteral("ListBox1"));
  EXPECT_EQ(shown(tree),
            QStringList({"Friends (2/4)", "  bob", "  Zed", "  Amy", "  Кэрол", "Коллеги (1/1)", "  dave@work.ru"}));

  model.setPresence(QStringLiteral("zed@x.ru"), Presence::Offline);
  model.setPresence(QStringLiteral("carol@x.ru"), Presence::Online);
  EXPECT_EQ(shown(tree),
            QStringList({"Friends (2/4)", "  bob", "  Кэрол", "  Amy", "  Zed", "Коллеги (1/1)", "  dave@work.ru"}));
  model.upsertContact(QStringLiteral("eve@work.ru"), Presence::Online, 1);
  EXPECT_EQ(shown(tree).mid(5), QStringList({"Коллеги (2/2)", "  dave@work.ru", "  eve@work.ru"}));

  ASSERT_TRUE(tree.selectAddress(QStringLiteral("carol@x.ru")));
  EXPECT_EQ(tree.currentAddress(), QStringLiteral("carol@x.ru"));
}

TEST(ContactTree, TheFilterMatchesNicknameOrAddressAndShowsOnlyGroupsWithAMatch) {
  ContactListModel model;
  fill(model);
  ContactTree tree(&model, QStringLiteral("ListBox1"), QString());
  const struct {
    const char* typed;
    QStringList rows;
  } cases[] = {
      {"b", {"Friends (2/4)", "  bob"}},
      {"КЭР", {"Friends (2/4)", "  Кэрол"}},  // any case
      {"work", {"Коллеги (1/1)", "  dave@work.ru"}},
      {"x.ru", {"Friends (2/4)", "  bob", "  Zed", "  Amy", "  Кэрол"}},
      {"nobody", {}},
      {"", {"Friends (2/4)", "  bob", "  Zed", "  Amy", "  Кэрол", "Коллеги (1/1)", "  dave@work.ru"}},
  };
  auto* filter = tree.findChild<QLineEdit*>(QStringLiteral("ContactFilter"));
  ASSERT_NE(filter, nullptr);
  for (const auto& row : cases) {
    filter->setText(QString::fromUtf8(row.typed));
    EXPECT_EQ(shown(tree), row.rows) << row.typed;
  }

  tree.show();
  QApplication::setActiveWindow(&tree);
  tree.view()->setFocus();
  QTest::keyClick(tree.view(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), filter);
}

TEST(ContactTree, OfflineContactsHideAndCollapsedGroupsStayAcrossARestart) {
  QTemporaryDir dir;
  const QString settings = dir.filePath(QStringLiteral("window.ini"));
  ContactListModel model;
  fill(model);
  {
    ContactTree tree(&model, QStringLiteral("ListBox1"), settings);
    tree.findChild<QCheckBox*>(QStringLiteral("ShowOffline"))->setChecked(false);
    EXPECT_EQ(shown(tree), QStringList({"Friends (2/4)", "  bob", "  Zed", "Коллеги (1/1)", "  dave@work.ru"}));
    tree.view()->collapse(tree.view()->model()->index(1, 0));
    // A filter opens every group with a match and leaves what the user chose alone.
    tree.setFilterText(QStringLiteral("dave"));
    EXPECT_EQ(shown(tree), QStringList({"Коллеги (1/1)", "  dave@work.ru"}));
    tree.setFilterText(QString());
  }
  ContactTree again(&model, QStringLiteral("ListBox1"), settings);
  EXPECT_FALSE(again.findChild<QCheckBox*>(QStringLiteral("ShowOffline"))->isChecked());
  EXPECT_EQ(shown(again), QStringList({"Friends (2/4)", "  bob", "  Zed", "+Коллеги (1/1)"}));
  model.setGroups({QStringLiteral("Friends"), QStringLiteral("Коллеги")});  // a new session's list
  EXPECT_EQ(shown(again).last(), QStringLiteral("+Коллеги (1/1)"));
}

// Rows hidden and shown again by the filter in several groups at once leave the tree consistent
// (no selection is made from the proxy while it is half updated), and the chosen contact stays
// chosen: selected whenever it is shown, nobody else chosen meanwhile.
TEST(ContactTree, TheChosenContactStaysChosenWhileTheFilterAndTheOfflineToggleHideAndShowRows) {
  ContactListModel model;
  fill(model);
  model.upsertContact(QStringLiteral("eve@work.ru"), Presence::Offline, 1);
  ContactTree tree(&model, QStringLiteral("ListBox1"), QString());
  tree.show();
  QStringList chosen;
  QObject::connect(&tree, &ContactTree::contactChosen, [&](const QString& address) { chosen << address; });
  ASSERT_TRUE(tree.selectAddress(QStringLiteral("bob@x.ru")));
  const auto selected = [&] {
    const QModelIndexList rows = tree.view()->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? QString() : ContactListModel::addressOf(rows.front());
  };
  const struct {
    const char* typed;
    bool showOffline;
    bool bobShown;
  } steps[] = {
      {"e", true, false}, {"ev", true, false}, {"", true, true}, {"o", true, true},      {"z", true, false},
      {"", false, true},  {"a", false, false}, {"", true, true}, {"work", false, false}, {"", true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    tree.setShowOffline(step.showOffline);
    tree.setFilterText(QString::fromUtf8(step.typed));
    const QString expected = step.bobShown ? QStringLiteral("bob@x.ru") : QString();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return selected() == expected; }));
  }
  EXPECT_EQ(chosen, QStringList({QStringLiteral("bob@x.ru")}));
}

namespace {

// The darkest lightness (0..255) painted in `area` of `image`; 255 where nothing but white is.
int darkest(const QImage& image, const QRect& area) {
  int lightness = 255;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) lightness = qMin(lightness, image.pixelColor(x, y).lightness());
  return lightness;
}

}  // namespace

TEST(ContactTree, AStatusTextStandsOnASecondLineUnderTheNameCutToTheRow) {
  // Mend: a contact's status text gets a line of its own under the name instead of being run into
  // it on one line of the same height as every other row.
  ContactListModel model;
  model.setGroups({QStringLiteral("Friends")});
  const QString bob = QStringLiteral("bob@x.ru"), amy = QStringLiteral("amy@x.ru");
  model.setNickname(bob, QStringLiteral("Боб"));
  model.upsertContact(bob, Presence::DoNotDisturb, 0);
  model.setStatusText(bob, QStringLiteral("Не беспокоить"),
                      QStringLiteral("На работе до 18:00, звонить только по самым срочным делам"));
  model.setNickname(amy, QStringLiteral("Amy"));
  model.upsertContact(amy, Presence::Online, 0);
  ContactTree tree(&model, QStringLiteral("List"), QString());
  tree.resize(220, 300);
  tree.show();
  QTreeView* view = tree.view();
  const auto rowOf = [&](const QString& address) {
    return view->visualRect(tree.proxy()->mapFromSource(model.find(address)));
  };
  ASSERT_TRUE(testsupport::pumpUntil([&] { return rowOf(bob).isValid() && rowOf(amy).isValid(); }));
  const int oneLine = rowOf(amy).height();
  EXPECT_GT(rowOf(bob).height(), oneLine);

  auto* delegate = qobject_cast<ContactDelegate*>(view->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  QStyleOptionViewItem option;
  option.initFrom(view->viewport());
  option.widget = view;
  option.rect = rowOf(bob);
  const int mark = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
  option.decorationSize = QSize(mark, mark);
  const QModelIndex bobIndex = tree.proxy()->mapFromSource(model.find(bob));
  const QString line = delegate->shownStatusLine(option, bobIndex);
  EXPECT_TRUE(line.startsWith(QStringLiteral("Не беспокоить: На работе"))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(QChar(0x2026))) << line.toStdString();
  const QRect statusLine = delegate->statusLineRect(option, bobIndex);
  EXPECT_LE(QFontMetrics(ContactDelegate::statusFont(option.font)).horizontalAdvance(line), statusLine.width());
  EXPECT_TRUE(option.rect.contains(statusLine));

  // The name on the first line in the text colour, the status text under it in a paler one.
  const QImage shown = view->viewport()->grab().toImage();
  const QRect nameLine(statusLine.left(), option.rect.top(), statusLine.width(), statusLine.top() - option.rect.top());
  const int nameInk = darkest(shown, nameLine), statusInk = darkest(shown, statusLine);
  EXPECT_LT(nameInk, 128);
  EXPECT_LT(statusInk, 230);
  EXPECT_GT(statusInk, nameInk);

  // A status text that comes and goes later grows and shrinks its row.
  model.setStatusText(amy, QStringLiteral("Готов поболтать"), QString());
  EXPECT_TRUE(testsupport::pumpUntil([&] { return rowOf(amy).height() > oneLine; }));
  model.setStatusText(amy, QString(), QString());
  EXPECT_TRUE(testsupport::pumpUntil([&] { return rowOf(amy).height() == oneLine; }));
}
