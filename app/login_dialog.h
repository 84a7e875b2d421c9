// LoginDialog: asks for the redirector, an e-mail address and a password, and whether to remember
// the password in the desktop's keyring, and how the session is encrypted. Its connect button (also Enter) closes it
// only when all three are filled in and the redirector reads HOST[:PORT]; Escape closes it without signing in. The main
// window then reads what was entered and signs in under it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/app_services.h"
#include "client/events.h"

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LoginDialog(Dialogs& dialogs, QWidget* parent = nullptr);

  struct Entry {
    QString mail;
    QString password;
    QString redirector;  // "HOST[:PORT]" as typed
    bool rememberPassword = false;
    TTlsSetting tls = TTlsSetting::Preferred;
  };

  QLabel* banner = nullptr;
  QLineEdit* redirectorEdit = nullptr;
  QLineEdit* mailEdit = nullptr;
  QLineEdit* passwordEdit = nullptr;
  QCheckBox* rememberBox = nullptr;
  QComboBox* tlsBox = nullptr;     // off, preferred, required, in the order of TTlsSetting
  QLabel* problemLabel = nullptr;  // says what keeps the dialog open
  QPushButton* connectButton = nullptr;

  // Accepts the dialog when every field holds what a sign-in needs; otherwise it stays open.
  void connectClicked();

  // Forgets whether the connect button was pressed, before the dialog is shown again.
  void resetPressed() { m_connectPressed = false; }
  // The connect button was pressed since resetPressed, whether or not the dialog closed.
  bool connectPressed() const { return m_connectPressed; }
  // What the fields hold now.
  Entry entered() const;

  // Puts the account the main window knows into the empty fields; the typed ones stay.
  void fill(const QString& redirector, const QString& mail);
  // The encryption the next sign-in asks for.
  void setTls(TTlsSetting tls);
  // An empty reason enables "Запомнить пароль"; otherwise it is disabled, unticked, and its tool tip
  // says why.
  void setKeyringUnavailable(const QString& reason);
  // The server refused the last sign-in: its reason is shown and the password selected, to be typed
  // again.
  void showRejection(const QString& reason);

 private:
  Dialogs& m_dialogs;
  bool m_connectPressed = false;
};
