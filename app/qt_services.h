// The real desktop behind Dialogs and SoundPlayer: QMessageBox, QInputDialog, QDesktopServices
// and Qt Multimedia's QSoundEffect.
#pragma once

#include <QObject>
#include <QSoundEffect>

#include "app/app_services.h"

class QtDialogs : public Dialogs {
 public:
  void showMessage(QWidget* parent, const QString& text) override;
  bool confirm(QWidget* parent, const QString& question) override;
  QString inputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial) override;
  int showModal(QDialog* dialog) override;
  void openUrl(const QUrl& url) override;
  QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested, const QString& filters,
                       QString* chosenFilter) override;
};

class QtSoundPlayer : public QObject, public SoundPlayer {
 public:
  explicit QtSoundPlayer(QObject* parent = nullptr);
  void play(const QString& path) override;

 private:
  QSoundEffect* m_effect = nullptr;  // made on first use: opening the audio device is not free
  QString m_loadedPath;              // the path of the sound FEffect holds
};
