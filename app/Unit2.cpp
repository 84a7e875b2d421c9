/*
 * Sign-in dialog that collects an address and a password and hands them to the main window's
 * session component. The constructor lays out a fixed-size form, and its button runs Button1Click,
 * which replaces the account in Kestrix and lets TForm1 start the new session. Form1 is used
 * without a check, so it must be valid whenever the button can be pressed.
 */
#include "app/Unit2.h"

#include "app/Unit1.h"
#include "app/asset_paths.h"
#include "app/jpeg_image.h"
#include "protocol/cp1251.h"

TForm2::TForm2(TForm1* form1, TDialogs& dialogs, QWidget* parent)
    : QDialog(parent), Form1(form1), FDialogs(dialogs) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString());
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(333, 171);
  move(431, 335);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(-8, -8, 345, 65);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  try {
    Image1->setPixmap(QPixmap::fromImage(LoadJpegFile(AssetPath(QStringLiteral("banner.jpg")))));
  } catch (const std::exception&) {
    // A missing banner is only decoration missing.
  }
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(32, 72, 121, 21);
  Edit1->setPlaceholderText(QStringLiteral("e-mail"));
  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setGeometry(32, 120, 121, 21);
  Edit2->setEchoMode(QLineEdit::Password);
  Edit2->setPlaceholderText(QStringLiteral("пароль"));
  Button1 = new QPushButton(QStringLiteral("Соеденится"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(208, 120, 75, 25);
  Button1->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, Guarded(FDialogs, this, [this] { Button1Click(nullptr); }));
}

void TForm2::Button1Click(TObject*) {
  Form1->TcpClient.SetActive(false);
  // With a field empty the dialog stays open and the running session goes on under its account.
  if (Edit1->text().isEmpty() || Edit2->text().isEmpty()) return;
  // Ends the old session before its account is overwritten. It may still count as connected
  // afterwards, and StartSessionWhenFree then waits for the disconnect event.
  Form1->Kestrix.Disconnect();
  Form1->Kestrix.Mail = protocol::toWire(Edit1->text());
  Form1->Kestrix.PassWord = protocol::toWire(Edit2->text());
  Form1->TcpClient.SetActive(true);
  Form1->StartSessionWhenFree();
  accept();
}
