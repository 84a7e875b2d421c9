// ContactCommands: what the contact menu asks of the server and what its answers show. Removing a
// contact asks first, naming it, and sends the contact's index and group as the list gave them; the
// entry leaves when the server confirms. Renaming and moving send the index, the group and the
// nickname the contact is to have; the entry changes when the server confirms, a refusal is shown
// by its meaning. Groups are renamed, removed (only when empty) and added
// through the component, each answer shown in the status bar, a refusal with the server's code.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <functional>

#include "client/client.h"

class ContactsPane;
class Dialogs;
class QWidget;

namespace startup {
class KestrixSignals;
}

class ContactCommands : public QObject {
  Q_OBJECT

 public:
  // `notice` shows a line in the status bar; timed: it gives way to the panel's text after a while.
  using Notice = std::function<void(const QString& text, bool timed)>;

  ContactCommands(TKestrix& kestrix, startup::KestrixSignals& events, ContactsPane& pane, Dialogs& dialogs,
                  QWidget* window, Notice notice);

  void removeContact(const QString& address);
  void renameContact(const QString& address);
  void moveContact(const QString& address, int group);
  void requestAuthorization(const QString& address);
  void renameGroup(int group);
  void removeGroup(int group);
  void newGroup();

  // "Nick <address>", or the address alone when it has no nickname.
  QString contactName(const QString& address) const;

 signals:
  // The server confirmed the removal; the entry has left the list.
  void contactRemoved(const QString& address);

 private:
  void contactModified(const QString& address);
  void modifyContactFailed(const QString& address, Cardinal reason);
  void groupModified(Cardinal group, const QString& name);
  void modifyGroupFailed(const QString& name, Cardinal reason);
  void groupAdded(Cardinal group, const QString& name);
  void addGroupFailed(const QString& name, Cardinal reason);
  bool connectedOr(const QString& notSent);
  void sendChange(const QString& address, const QString& nickname, int group);
  QString askGroupName(const QString& caption, const QString& initial);

  TKestrix& m_kestrix;
  ContactsPane& m_pane;
  Dialogs& m_dialogs;
  QWidget* m_window;
  Notice m_notice;
  // Group requests waiting for their answer: the answer to a removal names the group removed.
  QHash<QString, int> m_removingGroups;  // by name as sent
  // Contact requests waiting for their answer, oldest first per address; an answer nobody waits for
  // counts as a removal.
  struct Change {
    bool removal = false;
    QString nickname;
    int group = 0;
  };
  QHash<QString, QList<Change>> m_changing;
  Change takeChange(const QString& address);
};
