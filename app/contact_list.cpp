#include "app/contact_list.h"

#include <QListWidget>
#include <QSignalBlocker>

#include "app/app_services.h"
#include "app/shown_text.h"

namespace {

const QColor kAwayText(0x80, 0x80, 0x80);

}  // namespace

ContactList::ContactList(QListWidget* list) : m_fList(list) {
  for (int i = 0; i <= static_cast<int>(Presence::Connecting); ++i)
    m_fIcons[i] = presenceIcon(static_cast<Presence>(i));
}

QListWidgetItem* ContactList::find(const QString& mail) const { return m_fEntries.value(mail); }

QString ContactList::mailOf(const QListWidgetItem* item) { return item ? item->data(MailRole).toString() : QString(); }

QListWidgetItem* ContactList::show(const QString& mail, Presence presence) {
  QListWidgetItem* item = find(mail);
  if (!item) {
    item = new QListWidgetItem;
    item->setData(MailRole, mail);
    m_fList->addItem(item);
    m_fEntries.insert(mail, item);
  }
  item->setData(PresenceRole, static_cast<int>(presence));
  refresh(item);
  return item;
}

void ContactList::remove(const QString& mail) {
  QListWidgetItem* item = m_fEntries.take(mail);
  if (!item) return;
  // The list would select the next entry in its place, and selecting chooses the recipient: a
  // contact that leaves must never hand the conversation to another one.
  const bool wasSelected = item->isSelected();
  const QSignalBlocker quiet(m_fList);
  delete m_fList->takeItem(m_fList->row(item));
  if (wasSelected) m_fList->clearSelection();
}

void ContactList::setNick(const QString& mail, const QString& nick) {
  if (nick.isEmpty())
    m_fNicks.remove(mail);
  else
    m_fNicks.insert(mail, nick);
  if (QListWidgetItem* item = find(mail)) refresh(item);
}

void ContactList::countUnread(const QString& mail) {
  ++m_fUnread[mail];
  if (QListWidgetItem* item = find(mail)) refresh(item);
}

void ContactList::clearUnread(const QString& mail) {
  if (!m_fUnread.remove(mail)) return;
  if (QListWidgetItem* item = find(mail)) refresh(item);
}

void ContactList::clearEntries() {
  m_fEntries.clear();
  m_fList->clear();
}

void ContactList::forget() {
  clearEntries();
  m_fNicks.clear();
  m_fUnread.clear();
}

void ContactList::refresh(QListWidgetItem* item) const {
  const QString mail = mailOf(item);
  const QString nick = m_fNicks.value(mail);
  const int unread = m_fUnread.value(mail);
  const auto presence = static_cast<Presence>(item->data(PresenceRole).toInt());
  // Shortened: the whole address and nickname stay in the entry's roles.
  QString text = shortened(nick.isEmpty() ? mail : nick, kLineTextChars);
  if (unread > 0) text += QStringLiteral(" (%1)").arg(unread);
  item->setText(text);
  item->setData(NickRole, nick);
  item->setData(UnreadRole, unread);
  item->setIcon(m_fIcons[static_cast<int>(presence)]);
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
