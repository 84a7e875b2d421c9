// AddContactDialog: asks for a person to add (address, nickname, group or a new group, and the
// text of the authorization request they get), sends the request and stays open until the server
// answers: on success it closes accepted, on a refusal it says why in words and lets the user
// correct the entry. A new group is asked for first; the contact then goes into it.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "client/events.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace startup {
class KestrixSignals;
}

class AddContactDialog : public QDialog {
  Q_OBJECT

 public:
  // groups: the list's groups in their order (a group's position is its index on the server).
  AddContactDialog(startup::KestrixSignals& events, const QStringList& groups, QWidget* parent = nullptr);

  QLineEdit* addressEdit() const { return m_address; }
  QLineEdit* nicknameEdit() const { return m_nickname; }
  QComboBox* groupBox() const { return m_group; }
  QLineEdit* newGroupEdit() const { return m_newGroup; }
  QPlainTextEdit* requestEdit() const { return m_request; }
  QLabel* answerLabel() const { return m_answer; }
  QPushButton* addButton() const { return m_add; }

  // The address of the signed-in account: it cannot be added to its own list.
  void setOwnAddress(const QString& mail) { m_ownAddress = mail; }
  void setAddress(const QString& mail, const QString& nickname = QString());

  // Checks the entry and sends it; what is wrong stays shown in the dialog.
  void submit();

  // The server's answer to adding a contact or a group, for the user.
  static QString answerText(Cardinal reason);
  // A plausible e-mail address: one '@', a local part and a domain with a dot, no spaces.
  static bool isMailAddress(const QString& text);
  static QString defaultRequestText();

 private:
  enum class Waiting { Nothing, Group, Contact };

  void sendContact(Cardinal groupIndex);
  void wait(Waiting what);
  void refuse(const QString& text);
  void groupChosen();
  bool newGroupChosen() const;
  QString pendingAddress() const;

  startup::KestrixSignals& m_events;
  QLineEdit* m_address;
  QLineEdit* m_nickname;
  QComboBox* m_group;
  QLineEdit* m_newGroup;
  QPlainTextEdit* m_request;
  QLabel* m_answer;
  QDialogButtonBox* m_buttons;
  QPushButton* m_add;
  QString m_ownAddress;
  Waiting m_waiting = Waiting::Nothing;
  QString m_pendingGroup;
};
