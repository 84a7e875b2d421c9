/*
 * Keeps one row per address in a QListWidget and draws it from state held beside the list.
 * Nicknames and unread counts live in hashes keyed by address, so their setters work whether or
 * not the address is listed, and refresh() rebuilds a row from them when there is one. Address and
 * presence travel in the row's own roles, from which refresh() reads them back. The unread hash,
 * the waiting queue and the total change together, and unreadChanged runs once they agree.
 */
#include "app/contact_list.h"

#include <QListWidget>
#include <QSignalBlocker>

#include "app/app_services.h"
#include "app/shown_text.h"

namespace {

const QColor kAwayText(0x80, 0x80, 0x80);

}  // namespace

ContactList::ContactList(QListWidget* list) : m_list(list) {
  // refresh() uses the presence number as an index into this array without checking it, so no
  // value above Connecting may be passed to show().
  for (int i = 0; i <= static_cast<int>(Presence::Connecting); ++i) m_icons[i] = presenceIcon(static_cast<Presence>(i));
}

QListWidgetItem* ContactList::find(const QString& mail) const { return m_entries.value(mail); }

QString ContactList::mailOf(const QListWidgetItem* item) { return item ? item->data(MailRole).toString() : QString(); }

QListWidgetItem* ContactList::show(const QString& mail, Presence presence) {
  QListWidgetItem* item = find(mail);
  if (!item) {
    item = new QListWidgetItem;
    item->setData(MailRole, mail);
    m_list->addItem(item);
    m_entries.insert(mail, item);
  }
  // Stored before refresh(), which takes the presence from this role.
  item->setData(PresenceRole, static_cast<int>(presence));
  refresh(item);
  return item;
}

void ContactList::remove(const QString& mail) {
  QListWidgetItem* item = m_entries.take(mail);
  if (!item) return;
  // The list would select the next entry in its place, and selecting chooses the recipient: a
  // contact that leaves must never hand the conversation to another one.
  const bool wasSelected = item->isSelected();
  // Lives to the end of the function, so the list stays silent for clearSelection() as well.
  // takeItem() hands the item over, hence the delete.
  const QSignalBlocker quiet(m_list);
  delete m_list->takeItem(m_list->row(item));
  if (wasSelected) m_list->clearSelection();
}

void ContactList::setNick(const QString& mail, const QString& nick) {
  if (nick.isEmpty())
    m_nicks.remove(mail);
  else
    m_nicks.insert(mail, nick);
  if (QListWidgetItem* item = find(mail)) refresh(item);
}

void ContactList::countUnread(const QString& mail) {
  // A missing count starts at 0, so only the first unread message queues the address; later ones
  // leave its place alone.
  if (++m_unread[mail] == 1) m_waiting << mail;
  ++m_totalUnread;
  if (QListWidgetItem* item = find(mail)) refresh(item);
  if (unreadChanged) unreadChanged();
}

void ContactList::setUnread(const QString& mail, int count) {
  if (count <= 0) return clearUnread(mail);
  int& current = m_unread[mail];
  if (current == 0) m_waiting << mail;
  // Only the difference goes in: from 2 to 5 adds 3, from 5 to 1 takes off 4.
  m_totalUnread += count - current;
  current = count;
  if (QListWidgetItem* item = find(mail)) refresh(item);
  if (unreadChanged) unreadChanged();
}

void ContactList::clearUnread(const QString& mail) {
  const int count = m_unread.take(mail);
  if (count == 0) return;
  m_totalUnread -= count;
  m_waiting.removeOne(mail);
  if (QListWidgetItem* item = find(mail)) refresh(item);
  if (unreadChanged) unreadChanged();
}

void ContactList::clearEntries() {
  // The pointers go first, because clearing the list deletes the items they point at.
  m_entries.clear();
  m_list->clear();
}

void ContactList::forget() {
  clearEntries();
  m_nicks.clear();
  // Noted before the reset; the callback runs after it and so reads a total of 0.
  const bool hadUnread = m_totalUnread > 0;
  m_unread.clear();
  m_waiting.clear();
  m_totalUnread = 0;
  if (hadUnread && unreadChanged) unreadChanged();
}

void ContactList::refresh(QListWidgetItem* item) const {
  const QString mail = mailOf(item);
  const QString nick = m_nicks.value(mail);
  const int unread = m_unread.value(mail);
  const auto presence = static_cast<Presence>(item->data(PresenceRole).toInt());
  // Shortened: the whole address and nickname stay in the entry's roles.
  QString text = shortened(nick.isEmpty() ? mail : nick, kLineTextChars);
  if (unread > 0) text += QStringLiteral(" (%1)").arg(unread);
  item->setText(text);
  item->setData(NickRole, nick);
  item->setData(UnreadRole, unread);
  item->setIcon(m_icons[static_cast<int>(presence)]);
  QString presenceText;
  switch (presence) {
    case Presence::Online: presenceText = tr("в сети"); break;
    case Presence::Away: presenceText = tr("отошел"); break;
    case Presence::Invisible: presenceText = tr("невидимый"); break;
    default: presenceText = tr("статус неизвестен"); break;
  }
  QString tip = shortened(mail, kToolTipChars) + QStringLiteral(" — ") + presenceText;
  if (unread > 0) tip += QLatin1Char('\n') + tr("Непрочитанных сообщений: %1").arg(unread);
  item->setToolTip(plainToolTip(tip));
  if (presence == Presence::Online)
    item->setData(Qt::ForegroundRole, QVariant());  // the list's own colour
  else
    item->setForeground(kAwayText);
}
