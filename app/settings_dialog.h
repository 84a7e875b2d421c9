// SettingsDialog (Файл → Настройки): sounds, notifications, the typing time-out, history, the
// encryption, start signed in, close to tray, and the automatic grant of authorization requests;
// and a button that forgets the pinned server certificates. It edits a copy of the settings: the
// main window takes them when the dialog is accepted.
#pragma once

#include <QDialog>

#include "startup/settings.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SettingsDialog(const startup::Settings& settings, QWidget* parent = nullptr);

  // The settings given to the dialog with its choices in them.
  startup::Settings chosen() const;
  // "Забыть сертификаты серверов" was pressed (and the dialog accepted).
  bool forgetCertificates() const { return m_forgetCertificates; }

  QCheckBox* soundsBox = nullptr;
  QCheckBox* notificationsBox = nullptr;
  QSpinBox* typingTimeoutBox = nullptr;  // milliseconds
  QCheckBox* historyBox = nullptr;
  QComboBox* tlsBox = nullptr;
  QCheckBox* startSignedInBox = nullptr;
  QCheckBox* closeToTrayBox = nullptr;
  QCheckBox* autoGrantBox = nullptr;
  QPushButton* forgetCertificatesButton = nullptr;
  QPushButton* okButton = nullptr;

 private:
  startup::Settings m_settings;
  bool m_forgetCertificates = false;
};
