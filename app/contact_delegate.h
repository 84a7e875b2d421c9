// ContactDelegate paints one entry of the contact list: the presence mark and the name (with the
// unread count) of a contact, in the colour its presence gives, with its status text under it; a group's name in bold.
#pragma once

#include <QStyledItemDelegate>

class ContactDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
