// TrustDialog: the question about a server certificate that the system's store does not vouch
// for: its SHA-256 fingerprint in groups, subject, issuer, validity and why it was not vouched
// for, with "Доверять этому серверу" and "Отмена" (the default, so Enter never trusts by accident).
// Accepted means trusted. Every text from the certificate is shown as plain text.
#pragma once

#include <QDialog>

#include "client/events.h"

class QLabel;
class QPushButton;

class TrustDialog : public QDialog {
  Q_OBJECT

 public:
  TrustDialog(const QString& server, const TTlsCertificate& certificate, QWidget* parent = nullptr);

  // "AB:CD:EF:..." in lines of sixteen bytes.
  static QString groupedFingerprint(const QString& hex);

  QLabel* fingerprintLabel = nullptr;
  QLabel* subjectLabel = nullptr;
  QLabel* issuerLabel = nullptr;
  QLabel* validityLabel = nullptr;
  QPushButton* trustButton = nullptr;
  QPushButton* cancelButton = nullptr;
};
