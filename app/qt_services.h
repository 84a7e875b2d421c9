// The real desktop behind TDialogs and TSoundPlayer: QMessageBox, QInputDialog, QDesktopServices
// and Qt Multimedia's QSoundEffect.
#pragma once

#include <QObject>
#include <QSoundEffect>

#include "app/app_services.h"

class TQtDialogs : public TDialogs {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& question) override;
  QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial) override;
  int ShowModal(QDialog* dialog) override;
  void OpenUrl(const QUrl& url) override;
};

class TQtSoundPlayer : public QObject, public TSoundPlayer {
 public:
  explicit TQtSoundPlayer(QObject* parent = nullptr);
  void Play(const QString& path) override;

 private:
  QSoundEffect* FEffect = nullptr;  // made on first use: opening the audio device is not free
  QString FLoadedPath;  // the path of the sound FEffect holds
};
