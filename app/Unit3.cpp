/*
 * Builds the About dialog at fixed pixel positions and turns the author label into a mail link.
 * The constructor creates the widgets, then widens or shifts the labels whose text outgrows its
 * place. Label1 is a plain QLabel without a click signal, so the dialog filters its events:
 * eventFilter catches the mouse release and runs Label1Click, which hands a mailto URL to
 * FDialogs.
 */
#include "app/Unit3.h"

#include <QMouseEvent>

#include "app/asset_paths.h"
#include "app/jpeg_image.h"

TAboutBox::TAboutBox(const startup::Settings& settings, TDialogs& dialogs, QWidget* parent)
    : QDialog(parent), FAuthor(settings.author), FDialogs(dialogs) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(298, 213);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 8, 273, 161);
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Sunken);
  Panel1->setLineWidth(2);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setGeometry(8, 8, 89, 89);
  ProgramIcon->setScaledContents(true);
  try {
    // A missing or undecodable picture leaves the label empty and the dialog still opens.
    ProgramIcon->setPixmap(QPixmap::fromImage(LoadJpegFile(AssetPath(QStringLiteral("about.jpg")))));
  } catch (const std::exception&) {
    // Decoration only.
  }
  auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, Panel1);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(x, y, w, h);
    return l;
  };
  ProductName = label("ProductName", QStringLiteral("Sorvani"), 136, 16, 50, 13);
  Version = label("Version", QStringLiteral("V 1.01"), 144, 40, 31, 13);
  Label1 = label("Label1", settings.author, 176, 80, 80, 16);
  Label1->setCursor(Qt::PointingHandCursor);
  QFont link;
  link.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("DejaVu Sans")});
  link.setPixelSize(12);
  link.setBold(true);
  Label1->setFont(link);
  QPalette palette = Label1->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  Label1->setPalette(palette);
  Label1->setToolTip(PlainToolTip(settings.author));
  Label1->installEventFilter(this);
  // Texts wider than their place (the version in this font, a long address) grow the label
  // rightwards, and the address moves left as far as the picture when it must.
  for (QLabel* l : {ProductName, Version}) l->resize(qMax(l->width(), l->sizeHint().width()), l->height());
  const int linkWidth = qMax(Label1->width(), Label1->sizeHint().width());
  // The link ends at least 6 pixels before the panel's right edge but never starts left of 104.
  // With a panel of 273, a link 120 wide moves from 176 to 273 - 6 - 120 = 147; one 200 wide would
  // need 67, so it stops at 104.
  const int linkX = qMax(104, qMin(Label1->x(), Panel1->width() - 6 - linkWidth));
  // At that left stop the width is capped too: 273 - 6 - 104 leaves 163 pixels.
  Label1->setGeometry(linkX, Label1->y(), qMin(linkWidth, Panel1->width() - 6 - linkX), Label1->height());
  Comments = label("Comments", settings.creditLine1, 8, 104, 193, 17);
  Comments->setWordWrap(true);
  Copyright = label("Copyright", settings.creditLine2, 8, 120, 178, 13);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(183, 180, 74, 21);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The wrapper returns a callable, so the trailing parentheses run it at once.
    Guarded(FDialogs, this, [this] { Label1Click(nullptr); })();
    // The release is consumed here; other events go on to QDialog.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TAboutBox::Label1Click(TObject*) {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  // setPath takes the address as decoded text, so a '?' in it is escaped and does not begin a
  // query.
  url.setPath(FAuthor);
  FDialogs.OpenUrl(url);
}
