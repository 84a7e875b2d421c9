#include "app/login_dialog.h"

#include "app/asset_paths.h"
#include "app/jpeg_image.h"

LoginDialog::LoginDialog(TDialogs& dialogs, QWidget* parent) : QDialog(parent), FDialogs(dialogs) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString());
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(333, 171);
  move(431, 335);

  banner = new QLabel(this);
  banner->setObjectName(QStringLiteral("Image1"));
  banner->setGeometry(-8, -8, 345, 65);
  banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  try {
    banner->setPixmap(QPixmap::fromImage(LoadJpegFile(AssetPath(QStringLiteral("banner.jpg")))));
  } catch (const std::exception&) {
    // A missing banner is only decoration missing.
  }
  mailEdit = new QLineEdit(this);
  mailEdit->setObjectName(QStringLiteral("Edit1"));
  mailEdit->setGeometry(32, 72, 121, 21);
  mailEdit->setPlaceholderText(QStringLiteral("e-mail"));
  passwordEdit = new QLineEdit(this);
  passwordEdit->setObjectName(QStringLiteral("Edit2"));
  passwordEdit->setGeometry(32, 120, 121, 21);
  passwordEdit->setEchoMode(QLineEdit::Password);
  passwordEdit->setPlaceholderText(QStringLiteral("пароль"));
  connectButton = new QPushButton(QStringLiteral("Соеденится"), this);
  connectButton->setObjectName(QStringLiteral("Button1"));
  connectButton->setGeometry(208, 120, 75, 25);
  connectButton->setAutoDefault(false);
  connect(connectButton, &QPushButton::clicked, this, Guarded(FDialogs, this, [this] { connectClicked(); }));
}

void LoginDialog::connectClicked() {
  FConnectPressed = true;
  if (mailEdit->text().isEmpty() || passwordEdit->text().isEmpty()) return;
  accept();
}

LoginDialog::Entry LoginDialog::entered() const { return {mailEdit->text(), passwordEdit->text()}; }
