#include "app/qt_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringDecoder>
#include <QTextEdit>

#include "app/shown_text.h"
#include "app/transcript.h"
#include "protocol/cp1251.h"

QString errorText(const std::exception& error) {
  const QByteArray bytes(error.what());
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  return protocol::fromWire(bytes.toStdString());
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return QString();
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

namespace {

// What a box shows of a text at most, so that its buttons stay on the screen; the rest is in the
// box's details.
constexpr qsizetype kBoxChars = 1000;
constexpr int kBoxLines = 15;
// The details hold the text up to this length: laying out a text costs time with its length.
constexpr qsizetype kBoxDetailsChars = 64000;
// Wrapping at word boundaries costs time with the square of a word's length: the details of a text
// with a longer run without spaces break lines anywhere.
constexpr qsizetype kLongestWrappedWord = 100;

bool hasLongRun(const QString& text) {
  qsizetype run = 0;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestWrappedWord) return true;
  }
  return false;
}

// A box's text as plain text. A long one shows its start and "…", and the whole of it (up to the
// details' budget) in the scrollable, read-only details below.
void setBoxText(QMessageBox& box, const QString& text) {
  box.setTextFormat(Qt::PlainText);
  QString whole = shortened(text, kBoxDetailsChars);
  whole.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  qsizetype shown = qMin(whole.size(), kBoxChars);
  for (qsizetype i = 0, lines = 1; i < shown; ++i) {
    if (whole.at(i) == QLatin1Char('\n') && ++lines > kBoxLines) shown = i;
  }
  if (shown == whole.size()) {
    box.setText(whole);
    return;
  }
  // Invisible break points let a long run without spaces wrap in the box; the details have none.
  box.setText(withBreakPoints(shortened(whole, shown)));
  box.setDetailedText(whole);
  auto* details = box.findChild<QTextEdit*>();
  if (details && hasLongRun(whole)) details->setWordWrapMode(QTextOption::WrapAnywhere);
}

}  // namespace

void QtDialogs::showMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, appTitle(), QString(), QMessageBox::Ok, parent);
  setBoxText(box, text);
  box.exec();
}

bool QtDialogs::confirm(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, appTitle(), QString(), QMessageBox::Yes | QMessageBox::No, parent);
  setBoxText(box, question);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

QString QtDialogs::inputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
  return ok ? answer : QString();
}

int QtDialogs::showModal(QDialog* dialog) { return dialog->exec(); }

void QtDialogs::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

QtSoundPlayer::QtSoundPlayer(QObject* parent) : QObject(parent) {}

void QtSoundPlayer::play(const QString& path) {
  // The file is looked at once; then the loaded sound is played again (one alert per message).
  if (m_effect && path == m_loadedPath) {
    if (m_effect->status() == QSoundEffect::Error)
      QApplication::beep();
    else
      m_effect->play();
    return;
  }
  const QFileInfo file(path);
  if (!file.isFile() || !file.isReadable()) {
    QApplication::beep();
    return;
  }
  if (!m_effect) {
    m_effect = new QSoundEffect(this);
    connect(m_effect, &QSoundEffect::statusChanged, this, [this] {
      if (m_effect->status() == QSoundEffect::Error) QApplication::beep();
    });
  }
  const QUrl source = QUrl::fromLocalFile(file.absoluteFilePath());
  if (m_effect->source() != source) m_effect->setSource(source);
  m_loadedPath = path;
  m_effect->play();
}

QString QtDialogs::saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                                const QString& filters, QString* chosenFilter) {
  return QFileDialog::getSaveFileName(parent, caption, suggested, filters, chosenFilter);
}
