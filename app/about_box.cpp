#include "app/about_box.h"

#include <QMouseEvent>

#include "app/asset_paths.h"
#include "app/jpeg_image.h"

AboutBox::AboutBox(const startup::Settings& settings, TDialogs& dialogs, QWidget* parent)
    : QDialog(parent), FAuthor(settings.author), FDialogs(dialogs) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(298, 213);

  framePanel = new QFrame(this);
  framePanel->setObjectName(QStringLiteral("Panel1"));
  framePanel->setGeometry(0, 8, 273, 161);
  framePanel->setFrameShape(QFrame::Panel);
  framePanel->setFrameShadow(QFrame::Sunken);
  framePanel->setLineWidth(2);

  programIcon = new QLabel(framePanel);
  programIcon->setObjectName(QStringLiteral("ProgramIcon"));
  programIcon->setGeometry(8, 8, 89, 89);
  programIcon->setScaledContents(true);
  try {
    programIcon->setPixmap(QPixmap::fromImage(LoadJpegFile(AssetPath(QStringLiteral("about.jpg")))));
  } catch (const std::exception&) {
    // Decoration only.
  }
  auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, framePanel);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(x, y, w, h);
    return l;
  };
  productName = label("ProductName", QStringLiteral("Sorvani"), 136, 16, 50, 13);
  version = label("Version", QStringLiteral("V 1.01"), 144, 40, 31, 13);
  authorLink = label("Label1", settings.author, 176, 80, 80, 16);
  authorLink->setCursor(Qt::PointingHandCursor);
  QFont link;
  link.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("DejaVu Sans")});
  link.setPixelSize(12);
  link.setBold(true);
  authorLink->setFont(link);
  QPalette palette = authorLink->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  authorLink->setPalette(palette);
  authorLink->setToolTip(PlainToolTip(settings.author));
  authorLink->installEventFilter(this);
  // Texts wider than their place (the version in this font, a long address) grow the label
  // rightwards, and the address moves left as far as the picture when it must.
  for (QLabel* l : {productName, version}) l->resize(qMax(l->width(), l->sizeHint().width()), l->height());
  const int linkWidth = qMax(authorLink->width(), authorLink->sizeHint().width());
  const int linkX = qMax(104, qMin(authorLink->x(), framePanel->width() - 6 - linkWidth));
  authorLink->setGeometry(linkX, authorLink->y(), qMin(linkWidth, framePanel->width() - 6 - linkX),
                          authorLink->height());
  comments = label("Comments", settings.creditLine1, 8, 104, 193, 17);
  comments->setWordWrap(true);
  copyright = label("Copyright", settings.creditLine2, 8, 120, 178, 13);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setObjectName(QStringLiteral("OKButton"));
  okButton->setGeometry(183, 180, 74, 21);
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
}

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == authorLink && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Guarded(FDialogs, this, [this] { authorLinkClicked(); })();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void AboutBox::authorLinkClicked() {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(FAuthor);
  FDialogs.OpenUrl(url);
}
