// PersonInfoDialog: every field a search gave about one person, captioned, as plain selectable text.
#pragma once

#include <QDate>
#include <QDialog>
#include <QList>
#include <QPair>

#include "app/found_person.h"

class PersonInfoDialog : public QDialog {
  Q_OBJECT

 public:
  PersonInfoDialog(const FoundPerson& person, const QDate& today, QWidget* parent = nullptr);

  // The captions and texts shown, top to bottom.
  const QList<QPair<QString, QString>>& shownFields() const { return m_shown; }

 private:
  QList<QPair<QString, QString>> m_shown;
};
