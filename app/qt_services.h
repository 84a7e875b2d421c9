// The real desktop behind Dialogs and SoundPlayer: QMessageBox, QInputDialog, QDesktopServices
// and Qt Multimedia's QSoundEffect.
#pragma once

#include <QObject>
#include <QSoundEffect>

#include "app/app_services.h"

class QtDialogs : public Dialogs {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& question) override;
  QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial) override;
  int ShowModal(QDialog* dialog) override;
  void OpenUrl(const QUrl& url) override;
};

class QtSoundPlayer : public QObject, public SoundPlayer {
 public:
  explicit QtSoundPlayer(QObject* parent = nullptr);
  void Play(const QString& path) override;

 private:
  QSoundEffect* FEffect = nullptr;  // made on first use: opening the audio device is not free
  QString FLoadedPath;  // the path of the sound FEffect holds
};
