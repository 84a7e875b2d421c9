/*
 * Serves contacts to Qt views as a two-level tree and keeps per-address facts beside it. Groups
 * own their contacts, while a hash of plain pointers finds a contact by address. Each contact
 * knows its group and row, so an index is built without a search, and whatever adds, moves or
 * removes rows has to renumber them. Nicknames, unread counts, status texts and the like sit in
 * separate hashes that outlive the rows; their setters store the value and then announce the row
 * if the address is listed. Display values are worked out from these on every data() call.
 */
#include "app/contact_list_model.h"

#include <QColor>

#include "app/app_services.h"
#include "app/shown_text.h"

namespace {

const QColor kAwayText(0x80, 0x80, 0x80);

}  // namespace

// Held by unique_ptr, so the object stays at one address while it moves between groups and the
// pointer in m_byAddress stays good. group and row must match the contact's real place whenever
// indexOf() is called.
struct ContactListModel::Contact {
  QString address;
  Presence presence = Presence::Unknown;
  int group = 0;
  int row = 0;  // kept up to date by putIn and takeOut
};

// A contact's index carries the address of its Group, so groups are held by pointer too: the
// vector may grow without moving them. row is the group's own place in m_groups, which parent()
// needs.
struct ContactListModel::Group {
  QString name;
  int row = 0;
  bool removed = false;
  std::vector<std::unique_ptr<Contact>> contacts;
};

ContactListModel::ContactListModel(QObject* parent) : QAbstractItemModel(parent) {
  // contactData() picks an icon by presence number without a check, so each presence stored must
  // be below kPresenceCount.
  for (int i = 0; i < kPresenceCount; ++i) m_icons[i] = presenceIcon(static_cast<Presence>(i));
  // Unknown group numbers fall back to 0, so m_groups may never be empty.
  m_groups.push_back(std::make_unique<Group>());
}

ContactListModel::~ContactListModel() = default;

// ---- groups ----------------------------------------------------------------------------------

void ContactListModel::setGroups(const QStringList& names) {
  // A full reset, because the Group objects that existing contact indexes point at are about to be
  // destroyed.
  beginResetModel();
  std::vector<std::unique_ptr<Contact>> contacts;
  // The contacts are moved aside before their groups go. The objects themselves live on, so
  // m_byAddress needs no update.
  for (auto& group : m_groups)
    for (auto& contact : group->contacts) contacts.push_back(std::move(contact));
  m_groups.clear();
  for (const QString& name : names) {
    m_groups.push_back(std::make_unique<Group>());
    m_groups.back()->name = name;
    m_groups.back()->row = static_cast<int>(m_groups.size()) - 1;
  }
  if (m_groups.empty()) m_groups.push_back(std::make_unique<Group>());
  for (auto& contact : contacts) {
    // With three new groups a contact of group 2 stays in 2 and one of group 5 goes to 0. Contacts
    // were collected group by group, so those already in group 0 stand before the ones that fall
    // back to it.
    Group& group = *m_groups[contact->group < groupCount() ? contact->group : 0];
    contact->group = group.row;
    contact->row = static_cast<int>(group.contacts.size());
    group.contacts.push_back(std::move(contact));
  }
  endResetModel();
}

QModelIndex ContactListModel::groupIndex(int group) const { return index(group, 0); }

QString ContactListModel::groupName(int group) const {
  return group >= 0 && group < groupCount() ? m_groups[group]->name : QString();
}

bool ContactListModel::groupRemoved(int group) const {
  return group >= 0 && group < groupCount() && m_groups[group]->removed;
}

void ContactListModel::addGroup(int group, const QString& name) {
  if (group < 0) return;
  if (group < groupCount()) {
    // A removed place comes back to life here. The flag is cleared before renameGroup(), so that
    // its dataChanged announces both changes.
    m_groups[group]->removed = false;
    renameGroup(group, name);
    return;
  }
  // With 2 groups and group 4 asked for, rows 2 to 4 are announced and the loop makes three: 2 and
  // 3 stay marked as removed, 4 gets the name and is live. The announced range and the number made
  // must agree.
  beginInsertRows(QModelIndex(), groupCount(), group);
  while (groupCount() <= group) {
    m_groups.push_back(std::make_unique<Group>());
    m_groups.back()->row = groupCount() - 1;
    m_groups.back()->removed = true;
  }
  m_groups.back()->name = name;
  m_groups.back()->removed = false;
  endInsertRows();
}

void ContactListModel::renameGroup(int group, const QString& name) {
  if (group < 0 || group >= groupCount()) return;
  m_groups[group]->name = name;
  const QModelIndex at = groupIndex(group);
  emit dataChanged(at, at);
}

bool ContactListModel::removeGroup(int group) {
  if (group < 0 || group >= groupCount() || !m_groups[group]->contacts.empty()) return false;
  // The row stays and only the flag changes, so this is a data change and not a row removal.
  m_groups[group]->removed = true;
  const QModelIndex at = groupIndex(group);
  emit dataChanged(at, at);
  return true;
}

// ---- contacts --------------------------------------------------------------------------------

QModelIndex ContactListModel::upsertContact(const QString& address, Presence presence, int group) {
  if (group < 0 || group >= groupCount()) group = 0;
  Contact* contact = m_byAddress.value(address);
  if (!contact) {
    auto made = std::make_unique<Contact>();
    made->address = address;
    made->presence = presence;
    contact = made.get();
    // Entered before putIn(), so a slot that runs on rowsInserted can already find the address.
    m_byAddress.insert(address, contact);
    putIn(std::move(made), group);
    return indexOf(*contact);
  }
  if (contact->group != group) {
    Group& from = *m_groups[contact->group];
    const int row = contact->row;
    // The target row is the one behind the group's last contact, counted before the move. The
    // groups differ here, so taking the contact out of one does not shift rows in the other.
    beginMoveRows(groupIndex(from.row), row, row, groupIndex(group),
                  static_cast<int>(m_groups[group]->contacts.size()));
    std::unique_ptr<Contact> moved = std::move(from.contacts[row]);
    from.contacts.erase(from.contacts.begin() + row);
    // Contacts below the gap move up: when row 1 of four leaves, the old rows 2 and 3 become 1 and
    // 2.
    for (int i = row; i < static_cast<int>(from.contacts.size()); ++i) from.contacts[i]->row = i;
    moved->group = group;
    moved->row = static_cast<int>(m_groups[group]->contacts.size());
    m_groups[group]->contacts.push_back(std::move(moved));
    endMoveRows();
  }
  // Done after the move, so a change of presence is announced at the contact's new row.
  setPresence(address, presence);
  return indexOf(*contact);
}

void ContactListModel::putIn(std::unique_ptr<Contact> contact, int group) {
  Group& target = *m_groups[group];
  const int row = static_cast<int>(target.contacts.size());
  beginInsertRows(groupIndex(group), row, row);
  // Group and row are set before endInsertRows(), because slots on the insertion may ask for this
  // contact's index.
  contact->group = group;
  contact->row = row;
  target.contacts.push_back(std::move(contact));
  endInsertRows();
}

void ContactListModel::removeContact(const QString& address) {
  // Leaves the hash before takeOut() destroys the contact, so no lookup can reach a dead pointer.
  Contact* contact = m_byAddress.take(address);
  if (contact) takeOut(*contact);
}

void ContactListModel::takeOut(Contact& contact) {
  Group& group = *m_groups[contact.group];
  const int row = contact.row;
  beginRemoveRows(groupIndex(group.row), row, row);
  // Erasing the unique_ptr deletes the contact. The reference passed in dangles from here on,
  // which is why its row was copied first.
  group.contacts.erase(group.contacts.begin() + row);
  for (int i = row; i < static_cast<int>(group.contacts.size()); ++i) group.contacts[i]->row = i;
  endRemoveRows();
}

void ContactListModel::setNotAuthorized(const QString& address, bool notAuthorized) {
  if (this->notAuthorized(address) == notAuthorized) return;
  if (notAuthorized)
    m_notAuthorized.insert(address);
  else
    m_notAuthorized.remove(address);
  if (m_byAddress.contains(address)) changed(address);
}

void ContactListModel::setStatusText(const QString& address, const QString& title, const QString& description) {
  QString text = title;
  // Title "Busy" and description "call" give "Busy: call"; a description alone stands without the
  // colon.
  if (!description.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + description;
  // An address with no text reads as empty, so taking away a text that was never set ends here.
  if (text == m_statusTexts.value(address)) return;
  if (text.isEmpty())
    m_statusTexts.remove(address);
  else
    m_statusTexts.insert(address, text);
  if (m_byAddress.contains(address)) changed(address);
}

// Sends no dataChanged: the id appears in no text, icon or colour and is read on request.
void ContactListModel::setContactId(const QString& address, quint32 id) { m_contactIds.insert(address, id); }

void ContactListModel::setPresence(const QString& address, Presence presence) {
  Contact* contact = m_byAddress.value(address);
  // A presence for an address that is not listed is dropped, unlike a nickname or an unread count,
  // which is remembered.
  if (!contact || contact->presence == presence) return;
  contact->presence = presence;
  changed(address);
}

QModelIndex ContactListModel::find(const QString& address) const {
  const Contact* contact = m_byAddress.value(address);
  return contact ? indexOf(*contact) : QModelIndex();
}

QString ContactListModel::addressOf(const QModelIndex& index) { return index.data(AddressRole).toString(); }

void ContactListModel::setNickname(const QString& address, const QString& nickname) {
  if (nickname.isEmpty())
    m_nicknames.remove(address);
  else
    m_nicknames.insert(address, nickname);
  changed(address);
}

void ContactListModel::countUnread(const QString& address) {
  if (++m_unread[address] == 1) m_waiting << address;
  ++m_totalUnread;
  changed(address);
  emit unreadChanged();
}

void ContactListModel::setUnread(const QString& address, int count) {
  if (count <= 0) return clearUnread(address);
  int& current = m_unread[address];
  if (current == 0) m_waiting << address;
  // current refers into the hash and holds only while nothing is inserted or removed there, so its
  // last use comes before any signal.
  m_totalUnread += count - current;
  current = count;
  changed(address);
  emit unreadChanged();
}

void ContactListModel::clearUnread(const QString& address) {
  const int count = m_unread.take(address);
  if (count == 0) return;
  m_totalUnread -= count;
  m_waiting.removeOne(address);
  changed(address);
  emit unreadChanged();
}

void ContactListModel::clearContacts() {
  beginResetModel();
  // This deletes the contacts while m_byAddress still points at them, so nothing may look up an
  // address before the hash is cleared.
  for (auto& group : m_groups) group->contacts.clear();
  m_byAddress.clear();
  endResetModel();
}

void ContactListModel::forget() {
  // With the rows gone first, the hashes below can be emptied without a dataChanged for each
  // address.
  clearContacts();
  m_nicknames.clear();
  m_unread.clear();
  const bool hadUnread = m_totalUnread > 0;
  m_waiting.clear();
  m_totalUnread = 0;
  if (hadUnread) emit unreadChanged();
  m_notAuthorized.clear();
  m_statusTexts.clear();
  m_contactIds.clear();
}

void ContactListModel::changed(const QString& address) {
  // find() gives an invalid index for an address not listed, so setters may call this for anyone.
  if (const QModelIndex at = find(address); at.isValid()) emit dataChanged(at, at);
}

// ---- QAbstractItemModel ----------------------------------------------------------------------

// A contact's index points at its group; a group's index points at nothing.
ContactListModel::Group* ContactListModel::groupAt(const QModelIndex& index) const {
  // Null means either a group's index or an invalid one; callers that must tell them apart also
  // test isValid().
  return index.isValid() ? static_cast<Group*>(index.internalPointer()) : nullptr;
}

ContactListModel::Contact* ContactListModel::contactAt(const QModelIndex& index) const {
  Group* group = groupAt(index);
  // The row is checked against the present size, so an index past the group's end gives null and
  // not a read beyond the vector.
  if (!group || index.row() < 0 || index.row() >= static_cast<int>(group->contacts.size())) return nullptr;
  return group->contacts[index.row()].get();
}

QModelIndex ContactListModel::indexOf(const Contact& contact) const {
  return createIndex(contact.row, 0, m_groups[contact.group].get());
}

QModelIndex ContactListModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return QModelIndex();
  if (!parent.isValid()) return row < groupCount() ? createIndex(row, 0, nullptr) : QModelIndex();
  if (groupAt(parent) || parent.row() >= groupCount()) return QModelIndex();  // contacts have no children
  Group* group = m_groups[parent.row()].get();
  return row < static_cast<int>(group->contacts.size()) ? createIndex(row, 0, group) : QModelIndex();
}

QModelIndex ContactListModel::parent(const QModelIndex& child) const {
  const Group* group = groupAt(child);
  // Group rows carry no pointer and so report no parent, which makes them top-level.
  return group ? createIndex(group->row, 0, nullptr) : QModelIndex();
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return groupCount();
  if (groupAt(parent) || parent.column() != 0 || parent.row() >= groupCount()) return 0;
  return static_cast<int>(m_groups[parent.row()]->contacts.size());
}

int ContactListModel::columnCount(const QModelIndex&) const { return 1; }

Qt::ItemFlags ContactListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // groupAt() is set for contacts only: they can be selected, while a group heading is merely
  // enabled.
  return groupAt(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  // Null for group rows, which are then answered below from their row number.
  if (const Contact* contact = contactAt(index)) return contactData(*contact, role);
  if (!index.isValid() || groupAt(index) || index.row() >= groupCount()) return QVariant();
  switch (role) {
    case Qt::DisplayRole: return shortened(m_groups[index.row()]->name, kLineTextChars);
    case GroupRole: return index.row();
    case IsGroupRole: return true;
    case RemovedGroupRole: return m_groups[index.row()]->removed;
    default: return QVariant();
  }
}

QVariant ContactListModel::contactData(const Contact& contact, int role) const {
  // Looked up afresh on each call, so a setter has only to store its value and announce the row.
  const QString nick = m_nicknames.value(contact.address);
  const int unreadCount = m_unread.value(contact.address);
  switch (role) {
    case Qt::DisplayRole: {
      // Shortened: the whole address and nickname stay in their roles.
      QString text = shortened(nick.isEmpty() ? contact.address : nick, kLineTextChars);
      if (unreadCount > 0) text += QStringLiteral(" (%1)").arg(unreadCount);
      return text;
    }
    case Qt::ToolTipRole: {
      QString presenceText;
      switch (contact.presence) {
        case Presence::Online: presenceText = tr("в сети"); break;
        case Presence::Away: presenceText = tr("отошел"); break;
        case Presence::Invisible: presenceText = tr("невидимый"); break;
        case Presence::DoNotDisturb: presenceText = tr("не беспокоить"); break;
        case Presence::ReadyToChat: presenceText = tr("готов поболтать"); break;
        default: presenceText = tr("статус неизвестен"); break;
      }
      QString tip = shortened(contact.address, kToolTipChars) + QStringLiteral(" — ") + presenceText;
      if (m_statusTexts.contains(contact.address))
        tip += QLatin1Char('\n') + shortened(m_statusTexts.value(contact.address), kToolTipChars);
      if (unreadCount > 0) tip += QLatin1Char('\n') + tr("Непрочитанных сообщений: %1").arg(unreadCount);
      if (notAuthorized(contact.address)) tip += QLatin1Char('\n') + tr("Не разрешил(а) вам видеть свой статус");
      return plainToolTip(tip);
    }
    case Qt::DecorationRole: return m_icons[static_cast<int>(contact.presence)];
    case Qt::ForegroundRole: {
      const bool reachable = contact.presence == Presence::Online || contact.presence == Presence::DoNotDisturb ||
                             contact.presence == Presence::ReadyToChat;
      // An empty variant leaves the colour to the view. Invisible and unknown contacts turn grey
      // like those away.
      return reachable ? QVariant() : QVariant(kAwayText);
    }
    case AddressRole: return contact.address;
    case NicknameRole: return nick;
    case PresenceRole: return static_cast<int>(contact.presence);
    case UnreadRole: return unreadCount;
    case GroupRole: return contact.group;
    case IsGroupRole: return false;
    case NotAuthorizedRole: return notAuthorized(contact.address);
    case ContactIdRole: return m_contactIds.value(contact.address);
    case StatusTextRole: return m_statusTexts.value(contact.address);
    default: return QVariant();
  }
}
