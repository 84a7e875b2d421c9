// ContactsPane: the contact side of the main window. The two avatar pictures (the chosen contact's
// above, the own one below), the contact list and the add-contact button under it, laid out at
// their designed sizes; the list and the button grow with the window. The window binds what they do.
#pragma once

#include <QFrame>

class QLabel;
class QListWidget;
class QToolButton;

class ContactsPane : public QFrame {
  Q_OBJECT

 public:
  explicit ContactsPane(const QFont& listFont, QWidget* parent = nullptr);

  QLabel* contactAvatar() const { return m_contactAvatar; }
  QLabel* ownAvatar() const { return m_ownAvatar; }
  QListWidget* list() const { return m_list; }
  QToolButton* addContactButton() const { return m_addContact; }

 private:
  QLabel* m_contactAvatar;
  QLabel* m_ownAvatar;
  QListWidget* m_list;
  QToolButton* m_addContact;
};
