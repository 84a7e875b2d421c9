#include "app/contact_delegate.h"

#include <QApplication>
#include <QPainter>

#include "app/contact_list_model.h"

namespace {

QStyle* styleOf(const QStyleOptionViewItem& option) {
  return option.widget ? option.widget->style() : QApplication::style();
}

QPalette::ColorGroup colorGroupOf(const QStyleOptionViewItem& option) {
  if (!(option.state & QStyle::State_Enabled)) return QPalette::Disabled;
  return option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive;
}

int statusLineHeight(const QFont& nameFont) { return QFontMetrics(ContactDelegate::statusFont(nameFont)).height(); }

}  // namespace

QFont ContactDelegate::statusFont(const QFont& nameFont) {
  QFont font = nameFont;
  if (font.pointSizeF() > 0)
    font.setPointSizeF(qMax(6.0, font.pointSizeF() * 0.85));
  else
    font.setPixelSize(qMax(8, font.pixelSize() * 85 / 100));
  return font;
}

QString ContactDelegate::statusTextOf(const QModelIndex& index) {
  if (index.data(ContactListModel::IsGroupRole).toBool()) return QString();
  // One line whatever the description holds: its line breaks become spaces.
  return index.data(ContactListModel::StatusTextRole).toString().simplified();
}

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
}

QSize ContactDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  if (!statusTextOf(index).isEmpty()) size.rheight() += statusLineHeight(option.font);
  return size;
}

QStyleOptionViewItem ContactDelegate::nameLineOption(const QStyleOptionViewItem& option,
                                                     const QModelIndex& index) const {
  QStyleOptionViewItem name = option;
  initStyleOption(&name, index);
  name.rect.setHeight(qMax(0, option.rect.height() - statusLineHeight(option.font)));
  return name;
}

QRect ContactDelegate::statusLineRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QStyleOptionViewItem name = nameLineOption(option, index);
  QStyle* style = styleOf(option);
  // The name's own text rectangle: the status line starts where the name does and takes the rest
  // of the row, within the style's margin beside an item's text.
  const QRect nameText = style->subElementRect(QStyle::SE_ItemViewItemText, &name, option.widget);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
  const bool rightToLeft = option.direction == Qt::RightToLeft;
  const int left = rightToLeft ? option.rect.left() + margin : nameText.left() + margin;
  const int right = rightToLeft ? nameText.right() - margin : option.rect.right() - margin;
  return QRect(QPoint(left, name.rect.bottom() + 1), QPoint(qMax(left, right), option.rect.bottom()));
}

QString ContactDelegate::shownStatusLine(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QString text = statusTextOf(index);
  if (text.isEmpty()) return text;
  return QFontMetrics(statusFont(option.font)).elidedText(text, Qt::ElideRight, statusLineRect(option, index).width());
}

void ContactDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QString statusLine = shownStatusLine(option, index);
  if (statusLine.isEmpty()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyle* style = styleOf(option);
  QStyleOptionViewItem row = option;
  initStyleOption(&row, index);
  const QPalette::ColorGroup colors = colorGroupOf(row);
  const bool selected = row.state & QStyle::State_Selected;

  // The whole row's background and selection, then the mark and the name on the first line over it.
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &row, painter, row.widget);
  QStyleOptionViewItem name = nameLineOption(option, index);
  name.state &= ~QStyle::State_HasFocus;
  name.backgroundBrush = Qt::NoBrush;
  name.palette.setBrush(QPalette::Highlight, Qt::transparent);
  style->drawControl(QStyle::CE_ItemViewItem, &name, painter, row.widget);

  painter->save();
  painter->setFont(statusFont(row.font));
  painter->setPen(row.palette.color(colors, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
  painter->drawText(statusLineRect(option, index), Qt::AlignLeft | Qt::AlignVCenter, statusLine);
  painter->restore();

  if (row.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(row);
    focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &row, row.widget);
    focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    focus.backgroundColor = row.palette.color(colors, selected ? QPalette::Highlight : QPalette::Window);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, row.widget);
  }
}
