/*
 * Turns a search answer into table cells. Each answer row is stored together with the answer's
 * field names, and a cell's text is worked out from that record whenever a view asks for it. Row
 * changes pass through one reset, while ages are counted to a date the model holds.
 */
#include "app/search_result_model.h"

SearchResultModel::SearchResultModel(QObject* parent) : QAbstractTableModel(parent) {}

void SearchResultModel::setRows(const QStringList& fieldNames, const QList<QStringList>& rows, bool append) {
  beginResetModel();
  // Even an append runs inside the full reset, so views drop their selection and current cell as
  // well.
  if (!append) m_people.clear();
  for (const QStringList& values : rows) m_people.append({fieldNames, values});
  endResetModel();
}

void SearchResultModel::clear() { setRows({}, {}); }

int SearchResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_people.size());
}

int SearchResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant SearchResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_people.size()) return {};
  const FoundPerson& person = m_people[index.row()];
  // Answered before the filter below, which would turn this role away.
  if (role == Qt::TextAlignmentRole && index.column() == AgeColumn)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case AddressColumn: return person.address();
    case NicknameColumn: return person.value(QStringLiteral("Nickname"));
    case NameColumn: return person.fullName();
    case AgeColumn: {
      const int years = person.age(m_today);
      // A negative age leaves the cell blank: -1 shows nothing, 0 shows "0".
      return years < 0 ? QString() : QString::number(years);
    }
    case StatusColumn: return person.statusText();
    default: return {};
  }
}

QVariant SearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headers keep Qt's own numbering, which starts at 1.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case AddressColumn: return tr("Адрес");
    case NicknameColumn: return tr("Никнейм");
    case NameColumn: return tr("Имя");
    case AgeColumn: return tr("Возраст");
    case StatusColumn: return tr("Статус");
    default: return {};
  }
}
