// LoginDialog: asks for an e-mail address and a password. Its connect button closes it only when
// both are filled in; the main window then reads what was entered and signs in under it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/app_services.h"

class LoginDialog : public QDialog {
 public:
  explicit LoginDialog(TDialogs& dialogs, QWidget* parent = nullptr);

  struct Entry {
    QString mail;
    QString password;
  };

  QLabel* banner = nullptr;
  QLineEdit* mailEdit = nullptr;
  QLineEdit* passwordEdit = nullptr;
  QPushButton* connectButton = nullptr;

  // Accepts the dialog when both fields hold text; otherwise it stays open.
  void connectClicked();

  // Forgets whether the connect button was pressed, before the dialog is shown again.
  void resetPressed() { FConnectPressed = false; }
  // The connect button was pressed since resetPressed, whether or not the dialog closed.
  bool connectPressed() const { return FConnectPressed; }
  // What the fields hold now.
  Entry entered() const;

 private:
  TDialogs& FDialogs;
  bool FConnectPressed = false;
};
