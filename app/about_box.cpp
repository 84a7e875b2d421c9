/*
 * Builds the About dialog from nested layouts, so that its size follows its texts, and makes the
 * author label a mail link. The outer column holds the sunken panel and the OK button; the grid in
 * the panel holds the picture, the titles, the link and the credit lines. Clicks on the link
 * arrive through eventFilter, which calls authorLinkClicked inside guarded, and the mailto URL
 * goes out through m_dialogs.
 */
#include "app/about_box.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QMouseEvent>

#include "app/asset_paths.h"
#include "app/jpeg_image.h"
#include "kestrix_version.h"

AboutBox::AboutBox(const startup::Settings& settings, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_author(settings.author), m_dialogs(dialogs) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(tr("About"));
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);

  // The designed places are the starting point; the layout grows the box when a text needs room,
  // so the address and the credit lines are always shown whole.
  auto* box = new QVBoxLayout(this);
  // With the panel and button at their minimum sizes the box is 273 + 25 = 298 wide and 8 + 161 +
  // 11 + 21 + 12 = 213 high.
  box->setContentsMargins(0, 8, 25, 12);
  box->setSpacing(11);
  // The dialog is held at the layout's size hint: it grows with its contents, and the user cannot
  // resize it.
  box->setSizeConstraint(QLayout::SetFixedSize);

  framePanel = new QFrame(this);
  framePanel->setObjectName(QStringLiteral("Panel1"));
  // A minimum, not a fixed size, so that a long address or credit line can widen the panel.
  framePanel->setMinimumSize(273, 161);
  framePanel->setFrameShape(QFrame::Panel);
  framePanel->setFrameShadow(QFrame::Sunken);
  framePanel->setLineWidth(2);
  auto* grid = new QGridLayout(framePanel);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(2);

  programIcon = new QLabel(framePanel);
  programIcon->setObjectName(QStringLiteral("ProgramIcon"));
  programIcon->setFixedSize(89, 89);
  programIcon->setScaledContents(true);
  try {
    programIcon->setPixmap(QPixmap::fromImage(loadJpegFile(assetPath(QStringLiteral("about.jpg")))));
  } catch (const std::exception&) {
    // Decoration only.
  }
  auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, framePanel);
    l->setObjectName(QString::fromLatin1(name));
    // Plain text keeps settings that look like markup from being rendered as such.
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  productName = label("ProductName", QStringLiteral("Kestrix"));
  version = label("Version", tr("Версия ") + QLatin1String(release::kVersion));
  // "OpenSSL 3.0.11 19 Sep 2023": the name and number, without the date, fit the box.
  tlsLibrary =
      label("TlsLibrary", QString::fromStdString(TKestrix::TlsLibraryVersion()).section(QLatin1Char(' '), 0, 1));
  authorLink = label("Label1", settings.author);
  authorLink->setCursor(Qt::PointingHandCursor);
  QFont link;
  link.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("DejaVu Sans")});
  link.setPixelSize(12);
  link.setBold(true);
  authorLink->setFont(link);
  QPalette palette = authorLink->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  authorLink->setPalette(palette);
  authorLink->setToolTip(plainToolTip(settings.author));
  // QLabel has no click signal, so the dialog watches the label's events itself.
  authorLink->installEventFilter(this);
  comments = label("Comments", settings.creditLine1);
  copyright = label("Copyright", settings.creditLine2);

  auto* titles = new QVBoxLayout;
  titles->setContentsMargins(30, 8, 0, 0);
  titles->setSpacing(11);
  titles->addWidget(productName);
  titles->addWidget(version, 0, Qt::AlignLeft);
  titles->addWidget(tlsLibrary, 0, Qt::AlignLeft);
  titles->addStretch(1);
  grid->addWidget(programIcon, 0, 0, Qt::AlignTop | Qt::AlignLeft);
  grid->addLayout(titles, 0, 1);
  // The link and the credit lines span both columns, so their width is not limited by the
  // picture's column.
  grid->addWidget(authorLink, 1, 0, 1, 2, Qt::AlignRight);
  grid->addWidget(comments, 2, 0, 1, 2);
  grid->addWidget(copyright, 3, 0, 1, 2);
  // The empty row 4 takes up spare height and keeps the rows above it together.
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(1, 1);
  box->addWidget(framePanel);

  okButton = new QPushButton(tr("OK"), this);
  okButton->setObjectName(QStringLiteral("OKButton"));
  okButton->setMinimumSize(74, 21);
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  box->addWidget(okButton, 0, Qt::AlignRight);
}

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == authorLink && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // guarded returns a callable, run at once here; an exception from opening the link ends in a
    // message box instead of passing through Qt's event delivery.
    guarded(m_dialogs, this, [this] { authorLinkClicked(); })();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void AboutBox::authorLinkClicked() {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(m_author);
  m_dialogs.openUrl(url);
}
