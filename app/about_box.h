// AboutBox: the About box: product name, version, the TLS library's version, the author's address
// (a click opens a new mail to it) and two credit lines.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/app_services.h"
#include "client/client.h"
#include "startup/settings.h"

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  AboutBox(const startup::Settings& settings, Dialogs& dialogs, QWidget* parent = nullptr);

  QFrame* framePanel = nullptr;
  QLabel* programIcon = nullptr;
  QLabel* productName = nullptr;
  QLabel* version = nullptr;
  QLabel* tlsLibrary = nullptr;  // the OpenSSL version the sessions' TLS runs on
  QLabel* authorLink = nullptr;
  QLabel* comments = nullptr;
  QLabel* copyright = nullptr;
  QPushButton* okButton = nullptr;

  void authorLinkClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString m_author;
  Dialogs& m_dialogs;
};
