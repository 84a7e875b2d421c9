#include "app/contact_list.h"

#include <QListWidget>
#include <QSignalBlocker>

#include "app/app_services.h"
#include "app/shown_text.h"

namespace {

const QColor kAwayText(0x80, 0x80, 0x80);

}  // namespace

ContactList::ContactList(QListWidget* list) : FList(list) {
  for (int i = 0; i <= static_cast<int>(Presence::Connecting); ++i) FIcons[i] = PresenceIcon(static_cast<Presence>(i));
}

QListWidgetItem* ContactList::Find(const QString& mail) const { return FEntries.value(mail); }

QString ContactList::MailOf(const QListWidgetItem* item) { return item ? item->data(MailRole).toString() : QString(); }

QListWidgetItem* ContactList::Show(const QString& mail, Presence presence) {
  QListWidgetItem* item = Find(mail);
  if (!item) {
    item = new QListWidgetItem;
    item->setData(MailRole, mail);
    FList->addItem(item);
    FEntries.insert(mail, item);
  }
  item->setData(PresenceRole, static_cast<int>(presence));
  refresh(item);
  return item;
}

void ContactList::Remove(const QString& mail) {
  QListWidgetItem* item = FEntries.take(mail);
  if (!item) return;
  // The list would select the next entry in its place, and selecting chooses the recipient: a
  // contact that leaves must never hand the conversation to another one.
  const bool wasSelected = item->isSelected();
  const QSignalBlocker quiet(FList);
  delete FList->takeItem(FList->row(item));
  if (wasSelected) FList->clearSelection();
}

void ContactList::SetNick(const QString& mail, const QString& nick) {
  if (nick.isEmpty())
    FNicks.remove(mail);
  else
    FNicks.insert(mail, nick);
  if (QListWidgetItem* item = Find(mail)) refresh(item);
}

void ContactList::CountUnread(const QString& mail) {
  ++FUnread[mail];
  if (QListWidgetItem* item = Find(mail)) refresh(item);
}

void ContactList::ClearUnread(const QString& mail) {
  if (!FUnread.remove(mail)) return;
  if (QListWidgetItem* item = Find(mail)) refresh(item);
}

void ContactList::ClearEntries() {
  FEntries.clear();
  FList->clear();
}

void ContactList::Forget() {
  ClearEntries();
  FNicks.clear();
  FUnread.clear();
}

void ContactList::refresh(QListWidgetItem* item) const {
  const QString mail = MailOf(item);
  const QString nick = FNicks.value(mail);
  const int unread = FUnread.value(mail);
  const auto presence = static_cast<Presence>(item->data(PresenceRole).toInt());
  // Shortened: the whole address and nickname stay in the entry's roles.
  QString text = Shortened(nick.isEmpty() ? mail : nick, kLineTextChars);
  if (unread > 0) text += QStringLiteral(" (%1)").arg(unread);
  item->setText(text);
  item->setData(NickRole, nick);
  item->setData(UnreadRole, unread);
  item->setIcon(FIcons[static_cast<int>(presence)]);
  QString presenceText;
  switch (presence) {
    case Presence::Online: presenceText = tr("в сети"); break;
    case Presence::Away: presenceText = tr("отошел"); break;
    case Presence::Invisible: presenceText = tr("невидимый"); break;
    default: presenceText = tr("статус неизвестен"); break;
  }
  QString tip = Shortened(mail, kToolTipChars) + QStringLiteral(" — ") + presenceText;
  if (unread > 0) tip += QLatin1Char('\n') + tr("Непрочитанных сообщений: %1").arg(unread);
  item->setToolTip(PlainToolTip(tip));
  if (presence == Presence::Online)
    item->setData(Qt::ForegroundRole, QVariant());  // the list's own colour
  else
    item->setForeground(kAwayText);
}
