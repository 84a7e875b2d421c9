// Unit3: TAboutBox, the About box: product name, version, the author's address (a click opens a
// new mail to it) and two credit lines.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/app_services.h"
#include "startup/settings.h"
#include "client/client.h"

class TAboutBox : public QDialog {
 public:
  TAboutBox(const startup::Settings& settings, TDialogs& dialogs, QWidget* parent = nullptr);

  QFrame* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Comments = nullptr;
  QLabel* Copyright = nullptr;
  QPushButton* OKButton = nullptr;

  void Label1Click(TObject* Sender);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString FAuthor;
  TDialogs& FDialogs;
};
