// What the windows need from the desktop around them, behind one seam so that tests never block:
// message boxes, the input box, modal dialogs, opening a URL, and the alert sound.
#pragma once

#include <QString>
#include <QUrl>
#include <exception>

#include "kestrix_version.h"

class QDialog;
class QWidget;

// The product name and its one version: the caption, the About box, every message box and --version.
inline const QString& appTitle() {
  static const QString title = QStringLiteral("Kestrix ") + QLatin1String(release::kVersion);
  return title;
}

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal box with the text (shown as plain text) and one OK button, captioned AppTitle().
  virtual void showMessage(QWidget* parent, const QString& text) = 0;
  // A modal question (plain text) with Yes and No, captioned AppTitle(); true for Yes.
  virtual bool confirm(QWidget* parent, const QString& question) = 0;
  // An input box with OK and Cancel; Cancel gives the empty text.
  virtual QString inputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial) = 0;
  // Shows a dialog modally and returns its result.
  virtual int showModal(QDialog* dialog) = 0;
  virtual void openUrl(const QUrl& url) = 0;
  // A file dialog asking where to save; filters as QFileDialog takes them ("Text (*.txt);;HTML (*.html)").
  // Gives the path (empty: cancelled) and sets *chosenFilter to the filter picked.
  virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                               const QString& filters, QString* chosenFilter) = 0;
};

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing the WAV file without waiting; a missing or unreadable file gives the system beep.
  virtual void play(const QString& path) = 0;
};

struct AppServices {
  Dialogs& dialogs;
  SoundPlayer& sound;
};

// The text of an error for a message box: UTF-8 when it is valid UTF-8, else code page 1251 (texts
// that carry bytes from the wire).
QString errorText(const std::exception& error);

// A tool tip that shows the text as it stands: Qt renders a tip as markup when it looks like markup,
// and tips here carry addresses and errors from the network.
QString plainToolTip(const QString& text);

// Wraps a control or menu handler: an exception leaving it is shown in a message box.
template <class Handler>
auto guarded(Dialogs& dialogs, QWidget* parent, Handler handler) {
  return [&dialogs, parent, handler](auto&&...) {
    try {
      handler();
    } catch (const std::exception& error) {
      dialogs.showMessage(parent, errorText(error));
    }
  };
}
