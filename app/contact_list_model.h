// ContactListModel: the contacts the window lists, as a tree: groups are the top-level rows and
// contacts their children (group 0 always exists: the implicit group of contacts that come without
// one). Each address stands in the model at most once; addresses compare exactly, as the server
// sends them. Roles give what a view or a test needs: the whole address and nickname, the presence,
// the unread count, the group and whether the contact has not authorized the user; the display
// text, tool tip, icon and colour follow from them (a
// long name or address shortened). Nicknames and unread counts are remembered per address even for
// contacts that are not listed, so a contact that goes offline and comes back shows them again.
// A presence change or an unread count changes its row in place (dataChanged), with no re-sort.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QStringList>
#include <memory>
#include <vector>

#include "app/presence_icons.h"

class ContactListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role {
    AddressRole = Qt::UserRole,  // contacts only; empty for a group row
    NicknameRole,
    PresenceRole,  // int(Presence)
    UnreadRole,
    GroupRole,  // the group's index, for group and contact rows alike
    IsGroupRole,
    NotAuthorizedRole,  // true while the contact has not authorized the user to see its status
    ContactIdRole,      // the contact's index in the server's list, as MODIFY_CONTACT takes it
    RemovedGroupRole,   // true for the place of a group removed during the session
    StatusTextRole,     // the contact's status title and description ("title: description"), if any
  };

  explicit ContactListModel(QObject* parent = nullptr);
  ~ContactListModel() override;

  // ---- groups ----
  // The groups in order; group 0 is the implicit one when the list is empty. Contacts of a group
  // index that no longer exists move to group 0.
  void setGroups(const QStringList& names);
  int groupCount() const { return static_cast<int>(m_groups.size()); }
  QModelIndex groupIndex(int group) const;
  QString groupName(int group) const;
  // A group the server added at `group` (its answer's index); places before it that the list never
  // had stand empty, as removed ones.
  void addGroup(int group, const QString& name);
  void renameGroup(int group, const QString& name);
  // Only an empty group goes; its place keeps the later groups' indexes, as the server does until
  // the next sign-in.
  bool removeGroup(int group);
  bool groupRemoved(int group) const;

  // ---- contacts ----
  // Lists the address in `group` (at the end) unless it is listed; either way its row then shows
  // `presence` and stands in `group` (an unknown group counts as 0).
  QModelIndex upsertContact(const QString& address, Presence presence, int group = 0);
  void removeContact(const QString& address);
  // Only for a listed address; its row changes in place.
  void setPresence(const QString& address, Presence presence);
  QModelIndex find(const QString& address) const;
  static QString addressOf(const QModelIndex& index);
  int contactCount() const { return static_cast<int>(m_byAddress.size()); }

  void setNickname(const QString& address, const QString& nickname);
  QString nickname(const QString& address) const { return m_nicknames.value(address); }
  // Remembered per address, listed or not, as the list's server flags tell it.
  void setNotAuthorized(const QString& address, bool notAuthorized);
  bool notAuthorized(const QString& address) const { return m_notAuthorized.contains(address); }
  // Remembered per address: a contact's status title and description (today's servers); empty
  // texts take them away.
  void setStatusText(const QString& address, const QString& title, const QString& description);
  // Remembered per address: a contact's place in the server's list does not change with its presence.
  void setContactId(const QString& address, quint32 id);
  quint32 contactId(const QString& address) const { return m_contactIds.value(address); }
  void countUnread(const QString& address);
  void clearUnread(const QString& address);
  // A count kept from before (the history's unread messages); 0 or less clears it.
  void setUnread(const QString& address, int count);
  int unread(const QString& address) const { return m_unread.value(address); }
  // Messages not read yet from all contacts together, and the contact whose unread message has
  // waited longest (empty when none has).
  int totalUnread() const { return m_totalUnread; }
  QString longestWaiting() const { return m_waiting.value(0); }

 signals:
  void unreadChanged();

 public:
  // The session ended: the contacts go, nicknames and unread counts stay.
  void clearContacts();
  // Another account signed in: nothing of the old one stays.
  void forget();

  // ---- QAbstractItemModel ----
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Contact;
  struct Group;
  Contact* contactAt(const QModelIndex& index) const;
  Group* groupAt(const QModelIndex& index) const;
  QModelIndex indexOf(const Contact& contact) const;
  void changed(const QString& address);
  void takeOut(Contact& contact);
  void putIn(std::unique_ptr<Contact> contact, int group);
  QVariant contactData(const Contact& contact, int role) const;

  std::vector<std::unique_ptr<Group>> m_groups;
  QHash<QString, Contact*> m_byAddress;
  QHash<QString, QString> m_nicknames;
  QHash<QString, int> m_unread;
  QStringList m_waiting;  // addresses with unread messages, the longest waiting first
  int m_totalUnread = 0;
  QSet<QString> m_notAuthorized;
  QHash<QString, QString> m_statusTexts;
  QHash<QString, quint32> m_contactIds;
  QIcon m_icons[kPresenceCount];
};
