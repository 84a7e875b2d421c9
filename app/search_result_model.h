// SearchResultModel: the people a search found, one row each, in columns the user reads (address,
// nickname, name, age, status); further pages are added below the first.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QList>

#include "app/found_person.h"

class SearchResultModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { AddressColumn, NicknameColumn, NameColumn, AgeColumn, StatusColumn, ColumnCount };

  explicit SearchResultModel(QObject* parent = nullptr);

  // Replaces (or with append, extends) the rows by an answer's rows.
  void setRows(const QStringList& fieldNames, const QList<QStringList>& rows, bool append = false);
  void clear();
  const FoundPerson& person(int row) const { return m_people.at(row); }
  // The date ages are counted to; today unless set.
  void setToday(const QDate& today) { m_today = today; }
  QDate today() const { return m_today; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QList<FoundPerson> m_people;
  QDate m_today = QDate::currentDate();
};
