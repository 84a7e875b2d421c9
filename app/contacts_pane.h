// ContactsPane: the contact side of the main window. The two avatar pictures (the chosen contact's
// above, the own one below), the contact tree over the pane's ContactListModel and the add-contact
// button under it, laid out at their designed sizes; the tree and the button grow with the window.
// The pane also owns the contact menu and which entry it acts on: the one under the pointer, or from
// the keyboard the selected one (F2 renames it, Delete removes it). What the menu's commands do is
// bound by the window.
#pragma once

#include <QFrame>
#include <functional>
#include <optional>

#include "app/contact_list_model.h"

class ContactTree;
class QAction;
class QLabel;
class QMenu;
class QTreeView;
class QToolButton;

class ContactsPane : public QFrame {
  Q_OBJECT

 public:
  explicit ContactsPane(const QFont& listFont, QWidget* parent = nullptr);

  // What the contact menu was opened on.
  struct MenuTarget {
    QString address;  // a contact's; empty on a group or on empty space
    int group = -1;   // the group the menu was opened on; -1 on a contact or on empty space
  };

  ContactListModel& model() { return m_model; }
  const ContactListModel& model() const { return m_model; }
  ContactTree& tree() const { return *m_tree; }
  QTreeView* listView() const;
  QLabel* contactAvatar() const { return m_contactAvatar; }
  QLabel* ownAvatar() const { return m_ownAvatar; }
  QToolButton* addContactButton() const { return m_addContact; }

  QMenu* contactMenu() const { return m_menu; }
  QAction* writeAction() const { return m_write; }
  QAction* removeContactAction() const { return m_removeContact; }
  QAction* renameContactAction() const { return m_renameContact; }
  // "Переместить в группу": one item per group of the list, the contact's own one marked and not
  // offered; filled as the menu opens.
  QMenu* moveMenu() const { return m_moveMenu; }
  QAction* requestAuthorizationAction() const { return m_requestAuthorization; }
  QAction* addContactAction() const { return m_addContactItem; }
  QAction* renameGroupAction() const { return m_renameGroup; }
  QAction* removeGroupAction() const { return m_removeGroup; }
  QAction* newGroupAction() const { return m_newGroup; }
  QAction* contactInfoAction() const { return m_contactInfo; }
  QAction* exportHistoryAction() const { return m_exportHistory; }
  QAction* deleteHistoryAction() const { return m_deleteHistory; }
  QAction* keepNoHistoryAction() const { return m_keepNoHistory; }
  // Whether a contact's history can be exported or deleted (the history is kept), and whether a
  // contact's messages are kept (the checkable "Не сохранять историю" shows the opposite).
  void setHistoryKept(std::function<bool()> kept, std::function<bool(const QString&)> keptFor) {
    m_historyKept = std::move(kept);
    m_historyKeptFor = std::move(keptFor);
  }

  // The contact selected in the list; empty when none (or a group) is selected.
  QString selectedContact() const;
  // The contact menu as it opens at a point of the list's viewport (an entry there, or none); from
  // the keyboard: at the selected entry. Returns what the menu's commands act on.
  MenuTarget prepareContactMenu(const QPoint& at, bool byKeyboard);
  // What a menu command acts on: the entry the open menu was opened on; without an open menu, the
  // selected contact. Throws std::out_of_range when that is no contact.
  QString takeContactTarget();
  // The group the open menu was opened on; -1 when none.
  int takeGroupTarget();

 signals:
  void contactChosen(const QString& address);
  void conversationRequested(const QString& address);
  // A group of the move menu was chosen for the contact the menu acts on.
  void moveRequested(const QString& address, int group);

 private:
  void buildMenu();
  void openMenu(const QPoint& at, bool byKeyboard);
  void fillMoveMenu(const QString& address);
  void runOnSelected(QAction* action);

  ContactListModel m_model;
  QLabel* m_contactAvatar;
  QLabel* m_ownAvatar;
  ContactTree* m_tree;
  QToolButton* m_addContact;
  QMenu* m_menu = nullptr;
  QAction* m_write = nullptr;
  QAction* m_removeContact = nullptr;
  QAction* m_renameContact = nullptr;
  QMenu* m_moveMenu = nullptr;
  QAction* m_requestAuthorization = nullptr;
  QAction* m_addContactItem = nullptr;
  QAction* m_renameGroup = nullptr;
  QAction* m_removeGroup = nullptr;
  QAction* m_newGroup = nullptr;
  QAction* m_contactInfo = nullptr;
  QAction* m_exportHistory = nullptr;
  QAction* m_deleteHistory = nullptr;
  QAction* m_keepNoHistory = nullptr;
  std::function<bool()> m_historyKept = [] { return false; };
  std::function<bool(const QString&)> m_historyKeptFor = [](const QString&) { return false; };
  std::optional<MenuTarget> m_menuTarget;  // set while the contact menu is open
};
