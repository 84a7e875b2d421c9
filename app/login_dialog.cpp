/*
 * Builds the sign-in form and checks, when the connect button is pressed, whether its fields
 * suffice for an attempt. A failed check writes its reason into problemLabel and leaves the dialog
 * open; a passed one calls accept(), and the values are then read through entered(). The
 * encryption choice travels as the combo box's index, cast to and from TTlsSetting. The server's
 * refusal of an earlier attempt is shown in the same label as the form's own checks.
 */
#include "app/login_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/asset_paths.h"
#include "app/jpeg_image.h"
#include "startup/settings.h"

LoginDialog::LoginDialog(Dialogs& dialogs, QWidget* parent) : QDialog(parent), m_dialogs(dialogs) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(tr("Kestrix: вход"));
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);
  move(431, 335);

  banner = new QLabel(this);
  banner->setObjectName(QStringLiteral("Image1"));
  banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  try {
    banner->setPixmap(QPixmap::fromImage(loadJpegFile(assetPath(QStringLiteral("banner.jpg")))));
  } catch (const std::exception&) {
    // A missing banner is only decoration missing.
  }
  redirectorEdit = new QLineEdit(this);
  redirectorEdit->setObjectName(QStringLiteral("RedirectorEdit"));
  redirectorEdit->setPlaceholderText(QStringLiteral("mrim.example.org:2041"));
  mailEdit = new QLineEdit(this);
  mailEdit->setObjectName(QStringLiteral("Edit1"));
  mailEdit->setPlaceholderText(QStringLiteral("e-mail"));
  passwordEdit = new QLineEdit(this);
  passwordEdit->setObjectName(QStringLiteral("Edit2"));
  passwordEdit->setEchoMode(QLineEdit::Password);
  passwordEdit->setPlaceholderText(tr("пароль"));
  rememberBox = new QCheckBox(tr("Запомнить пароль"), this);
  rememberBox->setObjectName(QStringLiteral("RememberPassword"));
  rememberBox->setToolTip(tr("Пароль хранится в связке ключей рабочего стола, не в файле."));
  tlsBox = new QComboBox(this);
  tlsBox->setObjectName(QStringLiteral("TlsChoice"));
  tlsBox->addItem(tr("Без шифрования"));
  tlsBox->addItem(tr("Если сервер предлагает"));
  tlsBox->addItem(tr("Обязательно"));
  tlsBox->setToolTip(tr("«Обязательно»: без шифрования нет входа, пароль никогда не уходит открытым текстом."));
  // Has to follow the addItem calls: a combo box ignores an index it has no item for.
  setTls(TTlsSetting::Preferred);
  problemLabel = new QLabel(this);
  problemLabel->setObjectName(QStringLiteral("ProblemLabel"));
  // The label also shows the server's reason for a refusal. As plain text, markup in that reason
  // appears as typed characters instead of being rendered.
  problemLabel->setTextFormat(Qt::PlainText);
  problemLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  problemLabel->setWordWrap(true);
  problemLabel->hide();
  connectButton = new QPushButton(tr("Соединиться"), this);
  connectButton->setObjectName(QStringLiteral("Button1"));
  // Enter in any field presses it.
  connectButton->setDefault(true);
  connect(connectButton, &QPushButton::clicked, this, guarded(m_dialogs, this, [this] { connectClicked(); }));

  auto* fields = new QFormLayout;
  fields->setContentsMargins(32, 8, 32, 0);
  // The buddy lets the letter after & in the caption move the focus to the field.
  auto addRow = [&](const QString& caption, QWidget* field) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(field);
    fields->addRow(label, field);
  };
  addRow(tr("&Редиректор:"), redirectorEdit);
  addRow(tr("&E-mail:"), mailEdit);
  addRow(tr("&Пароль:"), passwordEdit);
  fields->addRow(QString(), rememberBox);
  addRow(tr("&Шифрование:"), tlsBox);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(32, 0, 32, 12);
  buttons->addWidget(problemLabel, 1);
  buttons->addWidget(connectButton, 0, Qt::AlignRight | Qt::AlignTop);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(banner);
  column->addLayout(fields);
  column->addLayout(buttons);
  // Ties the dialog's size to the layout's size hint, so it cannot be resized by hand but grows
  // when problemLabel appears.
  column->setSizeConstraint(QLayout::SetFixedSize);
}

// The press is recorded before the checks, so connectPressed() is true even when a check keeps the
// dialog open.
void LoginDialog::connectClicked() {
  m_connectPressed = true;
  const Entry entry = entered();
  QString host;
  uint16_t port = 0;
  QString problem;
  // A redirector of blanks counts as empty, while the address and password are taken as typed: a
  // password of spaces passes. The split that follows only tests the form; host and port are
  // dropped, and the redirector leaves the dialog as text.
  if (entry.redirector.trimmed().isEmpty() || entry.mail.isEmpty() || entry.password.isEmpty())
    problem = tr("Заполните все поля.");
  else if (!startup::splitHostPort(entry.redirector, 443, host, port))
    problem = tr("Редиректор пишется как ХОСТ:ПОРТ.");
  problemLabel->setText(problem);
  // A press without a problem also hides the message of the previous one.
  problemLabel->setVisible(!problem.isEmpty());
  if (problem.isEmpty()) accept();
}

// A disabled box counts as unticked, so remembering is not asked for while the keyring is
// unavailable.
LoginDialog::Entry LoginDialog::entered() const {
  return {mailEdit->text(), passwordEdit->text(), redirectorEdit->text().trimmed(),
          rememberBox->isEnabled() && rememberBox->isChecked(), static_cast<TTlsSetting>(tlsBox->currentIndex())};
}

void LoginDialog::setTls(TTlsSetting tls) { tlsBox->setCurrentIndex(static_cast<int>(tls)); }

// The focus is chosen after both fields have been filled, so with a known redirector and address
// it lands in the password field.
void LoginDialog::fill(const QString& redirector, const QString& mail) {
  if (redirectorEdit->text().isEmpty()) redirectorEdit->setText(redirector);
  if (mailEdit->text().isEmpty()) mailEdit->setText(mail);
  // The cursor waits where typing is still needed.
  QLineEdit* firstEmpty = redirectorEdit->text().isEmpty() ? redirectorEdit
                          : mailEdit->text().isEmpty()     ? mailEdit
                                                           : passwordEdit;
  firstEmpty->setFocus();
}

void LoginDialog::showRejection(const QString& reason) {
  problemLabel->setText(tr("Сервер отклонил вход: %1").arg(reason));
  problemLabel->show();
  passwordEdit->setFocus();
  passwordEdit->selectAll();
}

// Enabling the box again restores its tool tip but not its tick, which the user has to set anew.
void LoginDialog::setKeyringUnavailable(const QString& reason) {
  rememberBox->setEnabled(reason.isEmpty());
  if (!reason.isEmpty()) {
    rememberBox->setChecked(false);
    rememberBox->setToolTip(plainToolTip(reason));
  } else {
    rememberBox->setToolTip(tr("Пароль хранится в связке ключей рабочего стола, не в файле."));
  }
}
