// ContactDelegate paints one entry of the contact list: the presence mark and the name (with the
// unread count) of a contact, in the colour its presence gives; a group's name in bold. A contact
// with a status text takes a second line under its name for it, in a smaller, paler font, cut to
// the row's width with "…".
#pragma once

#include <QStyledItemDelegate>

class ContactDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The status line as a row of `option`'s size shows it: cut with "…" to the space beside the
  // mark; empty for a contact without a status text and for a group.
  QString shownStatusLine(const QStyleOptionViewItem& option, const QModelIndex& index) const;
  // Where the status line goes in a row of `option`'s size.
  QRect statusLineRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
  static QFont statusFont(const QFont& nameFont);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  static QString statusTextOf(const QModelIndex& index);
  // The option of the name's line: the top of the row, the row's height less the status line.
  QStyleOptionViewItem nameLineOption(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
