// The list of online contacts over a QListWidget. Each address stands in it at most once; an entry
// shows the contact's nickname (the address when there is none) and the number of messages from
// it not read yet, the address as its tool tip, and its presence as an icon; a long name or address
// is shown shortened. The whole address and nick, the presence and the unread count are kept in the
// entry's roles. Addresses compare exactly, as the server sends them. Nicknames and unread counts
// outlive the entries: a contact that goes offline and comes back shows them again. Entries are
// made and taken only through this class.
#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/presence_icons.h"

class QListWidget;
class QListWidgetItem;

class ContactList {
  Q_DECLARE_TR_FUNCTIONS(ContactList)

 public:
  enum Role { MailRole = Qt::UserRole, NickRole, PresenceRole, UnreadRole };

  explicit ContactList(QListWidget* list);

  // Lists the address (at the end) unless it is listed already; either way the entry then shows
  // the given presence.
  QListWidgetItem* show(const QString& mail, Presence presence);
  // Takes the address's entry out of the list.
  void remove(const QString& mail);
  QListWidgetItem* find(const QString& mail) const;
  static QString mailOf(const QListWidgetItem* item);

  void setNick(const QString& mail, const QString& nick);
  // The nickname the server gave, listed or not; empty when none came.
  QString nick(const QString& mail) const { return m_nicks.value(mail); }
  void countUnread(const QString& mail);
  void setUnread(const QString& mail, int count);
  void clearUnread(const QString& mail);
  int unread(const QString& mail) const { return m_unread.value(mail); }
  // Messages not read yet from all contacts together, and the contact whose unread message has
  // waited longest (empty when none has).
  int totalUnread() const { return m_totalUnread; }
  QString longestWaiting() const { return m_waiting.value(0); }
  // Called after any unread count changed.
  std::function<void()> unreadChanged;

  // The session ended: the entries go, nicknames and unread counts stay.
  void clearEntries();
  // Another account signed in: nothing of the old one stays.
  void forget();

 private:
  void refresh(QListWidgetItem* item) const;

  QListWidget* m_list;
  QHash<QString, QListWidgetItem*> m_entries;  // by address; the list owns the items
  QIcon m_icons[static_cast<int>(Presence::Connecting) + 1];
  QHash<QString, QString> m_nicks;
  QHash<QString, int> m_unread;
  QStringList m_waiting;  // addresses with unread messages, the one waiting longest first
  int m_totalUnread = 0;
};
