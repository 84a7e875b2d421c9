/*
 * Builds the contact side of the window, two pictures beside the tree and its add button, and one
 * context menu that serves contacts, groups and empty space. openMenu has prepareContactMenu fit
 * the items to the entry and store it in m_menuTarget; a command then takes that target once,
 * through takeContactTarget or takeGroupTarget. The tree's rename and remove keys go through
 * runOnSelected, which drops the stored target so that the same actions work on the selected
 * contact.
 */
#include "app/contacts_pane.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QTreeView>
#include <stdexcept>
#include <utility>

#include "app/contact_tree.h"

namespace {

// The designed geometry: the contact side's width, the avatar pictures and where the own one stands.
constexpr int kContactsPanelWidth = 348;
constexpr int kAvatarSide = 89;
constexpr int kAvatarGap = 23;
constexpr int kOwnAvatarTop = 232;

// The button's glyph, drawn here so it looks the same under every style, at one and two device
// pixels per pixel so that it stays sharp on a screen at 200 %.
QIcon addContactGlyph() {
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) {
    // At ratio 2 the pixmap is 28 by 28 pixels, but as the ratio is set before painting, the
    // drawing keeps its 14 by 14 coordinates. The two bars cross at (7, 7), the middle of the
    // circle.
    QPixmap pixmap(QSize(14, 14) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2e, 0x8b, 0x3a));
    painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(6, 3, 2, 8));
    painter.drawRect(QRectF(3, 6, 8, 2));
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

ContactsPane::ContactsPane(const QFont& listFont, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("Panel1"));
  setMinimumWidth(kContactsPanelWidth);
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(0, 0, 3, 2);
  columns->setSpacing(kAvatarGap);
  auto* avatars = new QVBoxLayout;
  avatars->setSpacing(0);
  m_contactAvatar = new QLabel(this);
  m_contactAvatar->setObjectName(QStringLiteral("Image2"));
  m_ownAvatar = new QLabel(this);
  m_ownAvatar->setObjectName(QStringLiteral("Image1"));
  for (QLabel* picture : {m_contactAvatar, m_ownAvatar}) {
    picture->setFixedSize(kAvatarSide, kAvatarSide);
    picture->setAlignment(Qt::AlignCenter);
    picture->setFrameShape(QFrame::StyledPanel);
  }
  avatars->addWidget(m_contactAvatar);
  // With no other spacing in this column, 232 - 89 = 143 pixels put the top of the own picture at
  // 232.
  avatars->addSpacing(kOwnAvatarTop - kAvatarSide);
  avatars->addWidget(m_ownAvatar);
  avatars->addStretch(1);
  columns->addLayout(avatars);

  auto* listColumn = new QVBoxLayout;
  listColumn->setSpacing(0);
  m_tree = new ContactTree(&m_model, QStringLiteral("ListBox1"), QString(), this);
  QTreeView* list = m_tree->view();
  // The width left for the tree is 348 - 89 - 23 - 3 = 233 pixels, the 3 being the layout's right
  // margin.
  m_tree->setMinimumSize(kContactsPanelWidth - kAvatarSide - kAvatarGap - 3, 120);
  m_tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  list->setFont(listFont);
  QPalette listPalette = list->palette();
  listPalette.setColor(QPalette::Text, Qt::red);
  list->setPalette(listPalette);
  connect(m_tree, &ContactTree::contactChosen, this, &ContactsPane::contactChosen);
  connect(m_tree, &ContactTree::conversationRequested, this, &ContactsPane::conversationRequested);
  connect(m_tree, &ContactTree::menuRequested, this, &ContactsPane::openMenu);
  // The lambdas read m_renameContact and m_removeContact when the signal comes; buildMenu, which
  // creates these actions, has not run yet at this point.
  connect(m_tree, &ContactTree::renameRequested, this, [this] { runOnSelected(m_renameContact); });
  connect(m_tree, &ContactTree::removeRequested, this, [this] { runOnSelected(m_removeContact); });

  m_addContact = new QToolButton(this);
  m_addContact->setObjectName(QStringLiteral("BitBtn1"));
  m_addContact->setMinimumSize(33, 25);
  m_addContact->setIcon(addContactGlyph());
  m_addContact->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_addContact->setIconSize(QSize(14, 14));
  m_addContact->setToolTip(tr("Добавить контакт"));
  listColumn->addWidget(m_tree, 1);
  listColumn->addWidget(m_addContact, 0, Qt::AlignLeft | Qt::AlignAbsolute);
  columns->addLayout(listColumn, 1);
  setTabOrder(list, m_addContact);
  buildMenu();
}

QTreeView* ContactsPane::listView() const { return m_tree->view(); }

void ContactsPane::buildMenu() {
  m_menu = new QMenu(this);
  m_menu->setObjectName(QStringLiteral("PopupMenu1"));
  auto add = [this](const QString& text, const char* name) {
    QAction* action = m_menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  m_write = add(tr("&Написать"), "WriteItem");
  m_renameContact = add(tr("П&ереименовать…"), "RenameContactItem");
  m_moveMenu = m_menu->addMenu(tr("Пере&местить в группу"));
  m_moveMenu->setObjectName(QStringLiteral("MoveContactMenu"));
  m_removeContact = add(tr("&Удалить"), "N10");
  // The keys are the tree's (it has the focus); here they are only shown beside the items.
  for (const auto& [action, key] :
       {std::pair{m_renameContact, Qt::Key_F2}, std::pair{m_removeContact, Qt::Key_Delete}}) {
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setShortcutVisibleInContextMenu(true);
  }
  m_requestAuthorization = add(tr("&Запрос на авторизацию"), "N11");
  m_contactInfo = add(tr("&Информация"), "ContactInfoItem");
  m_renameGroup = add(tr("&Переименовать…"), "RenameGroupItem");
  m_removeGroup = add(tr("&Удалить"), "RemoveGroupItem");
  m_menu->addSeparator();
  m_addContactItem = add(tr("&Добавить контакт…"), "N12");
  m_newGroup = add(tr("Нов&ая группа…"), "NewGroupItem");
  m_menu->addSeparator();
  m_exportHistory = add(tr("&Экспорт истории…"), "ExportHistoryItem");
  m_deleteHistory = add(tr("Удалить &историю…"), "DeleteHistoryItem");
  m_keepNoHistory = add(tr("&Не сохранять историю"), "KeepNoHistoryItem");
  m_keepNoHistory->setCheckable(true);
  connect(m_write, &QAction::triggered, this, [this] {
    const QString address = takeContactTarget();
    if (!address.isEmpty()) emit conversationRequested(address);
  });
  // One connection on the submenu covers its items, which fillMoveMenu replaces each time; an
  // item's data is the group's index in the model.
  connect(m_moveMenu, &QMenu::triggered, this, [this](QAction* groupItem) {
    const QString address = takeContactTarget();
    emit moveRequested(address, groupItem->data().toInt());
  });
  // Outside the open menu every command is offered again: the actions also run from tests and
  // shortcuts, each on the selected contact.
  connect(m_menu, &QMenu::aboutToHide, this, [this] {
    for (QAction* action : m_menu->actions()) action->setEnabled(true);
  });
}

QString ContactsPane::selectedContact() const {
  const QModelIndexList selected = listView()->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? QString() : ContactListModel::addressOf(selected.front());
}

// Fits the menu to a contact, a group or empty space. On empty space, writing, renaming and moving
// are hidden, and the other contact commands are shown disabled.
ContactsPane::MenuTarget ContactsPane::prepareContactMenu(const QPoint& at, bool byKeyboard) {
  QModelIndex entry;
  if (byKeyboard) {
    entry = listView()->currentIndex();
    // The current row can differ from the selection; one that is not selected counts as no entry.
    if (!listView()->selectionModel()->isSelected(entry)) entry = QModelIndex();
  } else {
    entry = listView()->indexAt(at);
  }
  MenuTarget target;
  const bool onGroup = entry.isValid() && entry.data(ContactListModel::IsGroupRole).toBool();
  if (onGroup)
    target.group = entry.data(ContactListModel::GroupRole).toInt();
  else
    target.address = ContactListModel::addressOf(entry);
  const bool onContact = !target.address.isEmpty();
  m_write->setVisible(onContact);
  m_renameContact->setVisible(onContact);
  m_moveMenu->menuAction()->setVisible(onContact);
  if (onContact) fillMoveMenu(target.address);
  m_removeContact->setVisible(!onGroup);
  m_removeContact->setEnabled(onContact);
  m_requestAuthorization->setVisible(!onGroup);
  m_requestAuthorization->setEnabled(onContact);
  m_contactInfo->setVisible(!onGroup);
  m_contactInfo->setEnabled(onContact);
  for (QAction* history : {m_exportHistory, m_deleteHistory}) {
    history->setVisible(!onGroup);
    history->setEnabled(onContact && m_historyKept());
  }
  m_keepNoHistory->setVisible(!onGroup);
  m_keepNoHistory->setEnabled(onContact && m_historyKept());
  // The tick means the reverse of keeping: it is set when history is kept in general but not for
  // this contact. m_historyKeptFor is asked last, so it is called only for a contact and with
  // history kept.
  m_keepNoHistory->setChecked(onContact && m_historyKept() && !m_historyKeptFor(target.address));
  m_renameGroup->setVisible(onGroup);
  m_removeGroup->setVisible(onGroup);
  if (onGroup) {
    // A group with contacts stays: the item says why it cannot be chosen.
    const bool empty = m_model.rowCount(m_model.groupIndex(target.group)) == 0;
    // The rows were counted in the source model, so contacts hidden by the tree's filter or
    // offline setting still keep the group from being removed.
    m_removeGroup->setEnabled(empty);
    m_removeGroup->setText(empty ? tr("&Удалить") : tr("&Удалить (в группе есть контакты)"));
  }
  m_menuTarget = target;
  return target;
}

void ContactsPane::fillMoveMenu(const QString& address) {
  m_moveMenu->clear();
  const int own = m_model.find(address).data(ContactListModel::GroupRole).toInt();
  for (int group = 0; group < m_model.groupCount(); ++group) {
    // Skipping a removed group does not renumber the others: with group 1 of three removed, the
    // items carry 0 and 2.
    if (m_model.groupRemoved(group)) continue;
    QString name = m_model.groupName(group);
    // A single ampersand would mark a mnemonic, so "A&B" is passed as "A&&B". replace changes the
    // local copy, not the model's name.
    QAction* item = m_moveMenu->addAction(name.replace(QLatin1Char('&'), QStringLiteral("&&")));
    item->setData(group);
    item->setCheckable(group == own);
    item->setChecked(group == own);
    item->setEnabled(group != own);
  }
}

void ContactsPane::runOnSelected(QAction* action) {
  // A menu closed without a choice leaves its target behind; without this reset the key would act
  // on that entry instead of the selected contact.
  m_menuTarget.reset();
  if (!selectedContact().isEmpty()) action->trigger();
}

void ContactsPane::openMenu(const QPoint& at, bool byKeyboard) {
  // Must come before popup, which returns without waiting for a choice; the target stays in
  // m_menuTarget until a command takes it.
  prepareContactMenu(at, byKeyboard);
  m_menu->popup(listView()->viewport()->mapToGlobal(at));
}

QString ContactsPane::takeContactTarget() {
  // A stored target wins even when its address is empty, as after a menu on a group: the selection
  // is not tried and the call throws. exchange empties m_menuTarget, so a further call works on
  // the selection.
  const QString target = m_menuTarget ? std::exchange(m_menuTarget, std::nullopt)->address : selectedContact();
  if (target.isEmpty()) throw std::out_of_range("List index out of bounds (-1)");
  return target;
}

int ContactsPane::takeGroupTarget() {
  // Unlike takeContactTarget, this does not fall back to the selection: without a stored target
  // the answer is -1.
  if (!m_menuTarget) return -1;
  return std::exchange(m_menuTarget, std::nullopt)->group;
}
