/*
 * Turns a certificate's fields into labels the user can select and copy, above a button that
 * trusts and one that cancels. The constructor does all the work: it converts the fields to
 * QString, sends the fingerprint through groupedFingerprint and ties the buttons to accept and
 * reject. The caller therefore learns the answer from the dialog's result; the dialog itself keeps
 * no record of it.
 */
#include "app/trust_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_services.h"

namespace {

// PlainText switches off QLabel's guessing of rich text, so markup inside a field or server name
// shows as characters and is not rendered.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// Takes two digits at a time and closes a line after sixteen pairs: the 64 digits of a SHA-256
// give two lines, "abcdef" gives "AB:CD:EF". A lone last digit is left out, and an empty string
// gives an empty result.
QString TrustDialog::groupedFingerprint(const QString& hex) {
  QStringList lines;
  QStringList bytes;
  for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
    bytes << hex.mid(i, 2).toUpper();
    // The comma keeps both steps under the if: the full line is stored, then the list is emptied
    // for the next one.
    if (bytes.size() == 16) lines << bytes.join(QLatin1Char(':')), bytes.clear();
  }
  if (!bytes.isEmpty()) lines << bytes.join(QLatin1Char(':'));
  return lines.join(QLatin1Char('\n'));
}

TrustDialog::TrustDialog(const QString& server, const TTlsCertificate& certificate, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TrustDialog"));
  setWindowTitle(appTitle());
  auto* heading = plainLabel(tr("Система не может подтвердить сертификат сервера %1. Проверьте отпечаток у того, "
                                "кто ведёт сервер, прежде чем доверять ему.")
                                 .arg(server),
                             this);
  const QString problem = QString::fromStdString(certificate.Problem);
  fingerprintLabel = plainLabel(groupedFingerprint(QString::fromStdString(certificate.Fingerprint)), this);
  fingerprintLabel->setObjectName(QStringLiteral("Fingerprint"));
  fingerprintLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  fingerprintLabel->setWordWrap(false);
  subjectLabel = plainLabel(QString::fromStdString(certificate.Subject), this);
  issuerLabel = plainLabel(QString::fromStdString(certificate.Issuer), this);
  validityLabel = plainLabel(
      tr("с %1 по %2").arg(QString::fromStdString(certificate.NotBefore), QString::fromStdString(certificate.NotAfter)),
      this);
  auto* fields = new QFormLayout;
  fields->addRow(tr("Отпечаток SHA-256:"), fingerprintLabel);
  fields->addRow(tr("Владелец:"), subjectLabel);
  fields->addRow(tr("Издатель:"), issuerLabel);
  fields->addRow(tr("Действителен:"), validityLabel);
  if (!problem.isEmpty()) fields->addRow(tr("Причина:"), plainLabel(problem, this));

  auto* buttons = new QDialogButtonBox(this);
  trustButton = buttons->addButton(tr("Доверять этому серверу"), QDialogButtonBox::AcceptRole);
  trustButton->setObjectName(QStringLiteral("TrustButton"));
  // An auto-default button becomes the default when it takes focus; with that off, Enter stays
  // with the cancel button.
  trustButton->setAutoDefault(false);
  cancelButton = buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
  cancelButton->setObjectName(QStringLiteral("CancelButton"));
  cancelButton->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* column = new QVBoxLayout(this);
  column->addWidget(heading);
  column->addLayout(fields);
  column->addWidget(buttons);
  setMinimumWidth(560);
}
