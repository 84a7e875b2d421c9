// Unit2: TForm2, the login dialog. It takes an e-mail address and a password and signs in under
// them: the running session ends first, the new one starts after it (TForm1::StartSessionWhenFree).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/app_services.h"
#include "client/client.h"

class TForm1;

class TForm2 : public QDialog {
 public:
  TForm2(TForm1* form1, TDialogs& dialogs, QWidget* parent = nullptr);

  QLabel* Image1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button1 = nullptr;

  void Button1Click(TObject* Sender);

 private:
  TForm1* Form1;
  TDialogs& FDialogs;
};
