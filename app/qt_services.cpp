#include "app/qt_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringDecoder>

#include "protocol/cp1251.h"

QString ErrorText(const std::exception& error) {
  const QByteArray bytes(error.what());
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  return protocol::fromWire(bytes.toStdString());
}

QString PlainToolTip(const QString& text) {
  if (text.isEmpty()) return QString();
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& text) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::NoIcon, AppTitle(), shown, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool TQtDialogs::Confirm(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, AppTitle(), question, QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

QString TQtDialogs::InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
  return ok ? answer : QString();
}

int TQtDialogs::ShowModal(QDialog* dialog) { return dialog->exec(); }

void TQtDialogs::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

TQtSoundPlayer::TQtSoundPlayer(QObject* parent) : QObject(parent) {}

void TQtSoundPlayer::Play(const QString& path) {
  const QFileInfo file(path);
  if (!file.isFile() || !file.isReadable()) {
    QApplication::beep();
    return;
  }
  if (!FEffect) {
    FEffect = new QSoundEffect(this);
    connect(FEffect, &QSoundEffect::statusChanged, this, [this] {
      if (FEffect->status() == QSoundEffect::Error) QApplication::beep();
    });
  }
  const QUrl source = QUrl::fromLocalFile(file.absoluteFilePath());
  if (FEffect->source() != source) FEffect->setSource(source);
  FEffect->play();
}
