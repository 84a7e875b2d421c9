#include "app/contact_delegate.h"

#include "app/contact_list_model.h"

void ContactDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.data(ContactListModel::IsGroupRole).toBool()) {
    option->font.setBold(true);
    option->features &= ~QStyleOptionViewItem::HasDecoration;
    return;
  }
  // A name too long for the row ends in "…" at its right, whatever the style does by default.
  option->textElideMode = Qt::ElideRight;
  // The mark of a contact that has not let the user see its status; the tool tip says what it means.
  if (index.data(ContactListModel::NotAuthorizedRole).toBool()) option->text += QStringLiteral(" \u26a0");
  // The contact's status text on a line of its own under the name.
  const QString statusText = index.data(ContactListModel::StatusTextRole).toString();
  if (!statusText.isEmpty()) option->text += QLatin1Char('\n') + statusText;
}
