/*
 * Builds a form from the settings it is given and reads the form back into a new settings value on
 * request. The constructor fills the fields first, then locks those the command line decided, and
 * lays them out last. Nothing is applied or saved here: the caller asks for the result once the
 * dialog has been accepted. The object names give each field a fixed handle that does not depend
 * on the translated text.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/app_services.h"

namespace {

QCheckBox* choice(const QString& text, bool checked, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setChecked(checked);
  return box;
}

}  // namespace

SettingsDialog::SettingsDialog(const startup::Settings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
  setObjectName(QStringLiteral("SettingsDialog"));
  setWindowTitle(tr("Настройки — %1").arg(appTitle()));

  soundsBox = choice(tr("Звук при сообщении"), settings.sounds, this);
  soundsBox->setObjectName(QStringLiteral("SoundsChoice"));
  notificationsBox = choice(tr("Уведомления на рабочем столе"), settings.notifications, this);
  notificationsBox->setObjectName(QStringLiteral("NotificationsChoice"));
  typingTimeoutBox = new QSpinBox(this);
  typingTimeoutBox->setObjectName(QStringLiteral("TypingTimeoutChoice"));
  // From one millisecond to one hour. The range has to come before the value, because a spin box
  // clamps what it is given: under Qt's default maximum of 99, a setting of 5000 would become 99.
  // For the same reason a stored 0 appears, and is returned, as 1.
  typingTimeoutBox->setRange(1, 3600000);
  typingTimeoutBox->setSingleStep(500);
  typingTimeoutBox->setSuffix(tr(" мс"));
  typingTimeoutBox->setValue(settings.typingTimeoutMs);
  historyBox = choice(tr("Хранить историю переписки"), settings.history, this);
  historyBox->setObjectName(QStringLiteral("HistoryChoice"));
  tlsBox = new QComboBox(this);
  tlsBox->setObjectName(QStringLiteral("TlsSetting"));
  // The position in this list is the numeric value of TTlsSetting, here and in chosen(), so the
  // entries must keep the order of the enum.
  tlsBox->addItems({tr("Без шифрования"), tr("Если сервер предлагает"), tr("Обязательно")});
  tlsBox->setCurrentIndex(static_cast<int>(settings.tls));
  startSignedInBox = choice(tr("Входить при запуске"), settings.startSignedIn, this);
  startSignedInBox->setObjectName(QStringLiteral("StartSignedInChoice"));
  closeToTrayBox = choice(tr("Закрытие окна оставляет программу в трее"), settings.closeToTray, this);
  closeToTrayBox->setObjectName(QStringLiteral("CloseToTrayChoice"));
  autoGrantBox = choice(tr("Разрешать авторизацию без вопроса"), settings.autoAuthorize, this);
  autoGrantBox->setObjectName(QStringLiteral("AutoGrantChoice"));
  forgetCertificatesButton = new QPushButton(tr("Забыть сертификаты серверов"), this);
  forgetCertificatesButton->setObjectName(QStringLiteral("ForgetCertificates"));
  // Pressing only marks the wish, and a second press takes it back.
  forgetCertificatesButton->setCheckable(true);
  forgetCertificatesButton->setToolTip(
      tr("Следующий сертификат, которому система не доверяет, будет показан снова, прежде чем ему доверять."));

  // What an option of the command line set stays as it is for this run.
  const auto fixedByOption = [&](QWidget* field, const char* option) {
    // Option names are held without the leading dashes. A locked field still carries its value, so
    // chosen() reads it like the others; with "tls" given, the box is greyed and its tooltip names
    // --tls.
    if (!settings.given.contains(QLatin1String(option))) return;
    field->setEnabled(false);
    field->setToolTip(tr("Задано параметром --%1").arg(QLatin1String(option)));
  };
  fixedByOption(notificationsBox, "no-notifications");
  fixedByOption(typingTimeoutBox, "typing-timeout");
  fixedByOption(historyBox, "no-history");
  fixedByOption(tlsBox, "tls");
  fixedByOption(autoGrantBox, "auto-authorize");

  auto* fields = new QFormLayout;
  fields->addRow(soundsBox);
  fields->addRow(notificationsBox);
  auto* typingLabel = new QLabel(tr("Набор текста кончается через:"), this);
  typingLabel->setBuddy(typingTimeoutBox);
  fields->addRow(typingLabel, typingTimeoutBox);
  fields->addRow(historyBox);
  auto* tlsLabel = new QLabel(tr("&Шифрование:"), this);
  tlsLabel->setBuddy(tlsBox);
  fields->addRow(tlsLabel, tlsBox);
  fields->addRow(forgetCertificatesButton);
  fields->addRow(startSignedInBox);
  fields->addRow(closeToTrayBox);
  fields->addRow(autoGrantBox);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  okButton = buttons->button(QDialogButtonBox::Ok);
  okButton->setObjectName(QStringLiteral("SettingsOk"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The flag follows the button however the dialog is closed, so it counts only after an accept.
  connect(forgetCertificatesButton, &QPushButton::toggled, this, [this](bool on) { m_forgetCertificates = on; });

  auto* column = new QVBoxLayout(this);
  // The form layout was made without a parent; the column takes ownership of it here.
  column->addLayout(fields);
  column->addWidget(buttons);
}

startup::Settings SettingsDialog::chosen() const {
  // Starting from the full copy carries through what the form does not show, such as the account
  // and the redirector. SessionView::applyChosenSettings replaces its settings as a whole, so a
  // value left out here would be lost.
  startup::Settings settings = m_settings;
  settings.sounds = soundsBox->isChecked();
  settings.notifications = notificationsBox->isChecked();
  settings.typingTimeoutMs = typingTimeoutBox->value();
  settings.history = historyBox->isChecked();
  // Reverses the cast in the constructor: the third entry, index 2, gives the enum value 2.
  settings.tls = static_cast<TTlsSetting>(tlsBox->currentIndex());
  settings.startSignedIn = startSignedInBox->isChecked();
  settings.closeToTray = closeToTrayBox->isChecked();
  settings.autoAuthorize = autoGrantBox->isChecked();
  return settings;
}
