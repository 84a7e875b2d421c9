/*
 * Builds a read-only window entirely in its constructor: the person's fields are worked out first,
 * for the given date, into m_shown, and each pair there becomes one form row.
 */
#include "app/person_info_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

PersonInfoDialog::PersonInfoDialog(const FoundPerson& person, const QDate& today, QWidget* parent)
    : QDialog(parent), m_shown(person.shownFields(today)) {
  setObjectName(QStringLiteral("PersonInfoDialog"));
  const QString mail = person.address();
  setWindowTitle(mail.isEmpty() ? tr("Информация") : tr("Информация: %1").arg(mail));
  setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  for (const auto& [caption, text] : m_shown) {
    auto* value = new QLabel(text, this);
    // QLabel would otherwise guess the format and render a value that looks like markup as rich
    // text.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setAccessibleName(caption);
    form->addRow(caption + QLatin1Char(':'), value);
  }
  if (m_shown.isEmpty()) form->addRow(new QLabel(tr("Сведений нет"), this));
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button has the reject role, so the box emits rejected for it, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}
