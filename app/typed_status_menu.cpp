/*
 * Adds three checkable status entries to a menu that already exists and reports a choice through
 * the chosen signal. Two entries have fixed texts and emit at once; the third goes through
 * askCustom, which fills CustomStatusDialog from the settings file, then either saves the new
 * texts and emits chosen or emits dismissed. A click moves the check mark before anything is
 * confirmed, so showChecked is there to set the marks again from the status type in force.
 */
#include "app/typed_status_menu.h"

#include <QActionGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>

#include "app/app_services.h"
#include "protocol/mrim.h"

namespace {

const QString kTitleKey = QStringLiteral("status/customTitle");
const QString kDescriptionKey = QStringLiteral("status/customDescription");
// The own free-text status: online, with the user's title and description.
const QString kCustomType = QString::fromLatin1(mrim::STATUS_TYPE_ONLINE);

// The edit's length limit may cut between the halves of a surrogate pair; the half left goes too.
void keepWholeCharacters(QLineEdit* edit) {
  // setText emits textChanged again from inside this handler; each pass is one unit shorter, so it
  // ends. With a limit of 32, an emoji typed as units 32 and 33 would leave its first half as unit
  // 32, and the text drops to 31.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    if (!text.isEmpty() && text.back().isHighSurrogate()) edit->setText(text.chopped(1));
  });
}

}  // namespace

CustomStatusDialog::CustomStatusDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CustomStatusDialog"));
  setWindowTitle(tr("Свой статус"));
  m_title = new QLineEdit(this);
  m_title->setMaxLength(static_cast<int>(mrim::STATUS_TITLE_MAX));
  m_description = new QLineEdit(this);
  m_description->setMaxLength(static_cast<int>(mrim::STATUS_DESCRIPTION_MAX));
  keepWholeCharacters(m_title);
  keepWholeCharacters(m_description);
  auto* form = new QFormLayout(this);
  form->addRow(tr("&Заголовок:"), m_title);
  form->addRow(tr("&Описание:"), m_description);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
}

void CustomStatusDialog::fill(const QString& title, const QString& description) {
  m_title->setText(title);
  m_description->setText(description);
}

// Trimmed, so a title made only of blanks comes out empty, and askCustom treats it as no choice.
QString CustomStatusDialog::title() const { return m_title->text().trimmed(); }

QString CustomStatusDialog::description() const { return m_description->text().trimmed(); }

// The menu owns the actions and the window owns this object. The dialogs reference is kept for
// later clicks, so what it refers to must outlive this object.
TypedStatusMenu::TypedStatusMenu(QMenu* menu, QAction* before, QActionGroup* group, Dialogs& dialogs,
                                 const QString& settingsFile, QWidget* window)
    : QObject(window), m_dialogs(dialogs), m_settingsFile(settingsFile), m_window(window) {
  auto entry = [&](const QString& text, const char* name) {
    auto* action = new QAction(text, menu);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    menu->insertAction(before, action);
    group->addAction(action);
    return action;
  };
  m_doNotDisturb = entry(tr("Не &беспокоить"), "DoNotDisturbItem");
  m_chat = entry(tr("&Готов поболтать"), "ReadyToChatItem");
  m_custom = entry(tr("Сво&й статус…"), "CustomStatusItem");
  // triggered comes from a user's choice and not from setChecked, so showChecked can move the
  // marks without emitting chosen.
  connect(m_doNotDisturb, &QAction::triggered, this, [this] {
    emit chosen({QString::fromLatin1(mrim::STATUS_TYPE_DND), tr("Не беспокоить"), QString()});
  });
  connect(m_chat, &QAction::triggered, this, [this] {
    emit chosen({QString::fromLatin1(mrim::STATUS_TYPE_CHAT), tr("Готов поболтать"), QString()});
  });
  connect(m_custom, &QAction::triggered, this, [this] { askCustom(); });
}

// A type that matches none of the three clears their marks and returns false, which tells the
// caller that the status belongs to another entry or to none.
bool TypedStatusMenu::showChecked(const QString& type) {
  m_doNotDisturb->setChecked(type == QLatin1String(mrim::STATUS_TYPE_DND));
  m_chat->setChecked(type == QLatin1String(mrim::STATUS_TYPE_CHAT));
  m_custom->setChecked(type == kCustomType);
  return m_doNotDisturb->isChecked() || m_chat->isChecked() || m_custom->isChecked();
}

void TypedStatusMenu::askCustom() {
  QSettings settings(m_settingsFile, QSettings::IniFormat);
  CustomStatusDialog dialog(m_window);
  dialog.fill(settings.value(kTitleKey).toString(), settings.value(kDescriptionKey).toString());
  // An empty title counts as a cancel, and nothing is saved. The click has already checked this
  // entry, so its mark comes off before dismissed asks for the right one to be shown.
  if (m_dialogs.showModal(&dialog) != QDialog::Accepted || dialog.title().isEmpty()) {
    m_custom->setChecked(false);
    emit dismissed();
    return;
  }
  settings.setValue(kTitleKey, dialog.title());
  settings.setValue(kDescriptionKey, dialog.description());
  emit chosen({kCustomType, dialog.title(), dialog.description()});
}
