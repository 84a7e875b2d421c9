/*
 * Searches the kept history page by page and lists the matches as rows. search() takes the words
 * from the field and starts over, addPage() fetches one page and remembers the id of its last
 * message, and searchMore() goes on from that id. The words are kept apart from the field, so
 * editing it between pages does not mix two searches in one list. Each row carries its contact and
 * message id, which chooseItem() passes on through chosen.
 */
#include "app/history_search_dialog.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include "app/conversation_history.h"
#include "history/search_text.h"

namespace {

constexpr int kContextBefore = 25;

}  // namespace

HistorySearchDialog::HistorySearchDialog(ConversationHistory& history, NameOf nameOf, QWidget* parent)
    : QDialog(parent), m_history(history), m_nameOf(std::move(nameOf)) {
  setObjectName(QStringLiteral("HistorySearch"));
  setWindowTitle(tr("Поиск по истории"));
  auto* column = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  m_field = new QLineEdit(this);
  m_field->setObjectName(QStringLiteral("HistorySearchField"));
  m_field->setPlaceholderText(tr("Слова из сообщений"));
  m_field->setAccessibleName(tr("Искать во всей истории"));
  m_find = new QPushButton(tr("&Найти"), this);
  m_find->setObjectName(QStringLiteral("HistorySearchButton"));
  m_find->setDefault(true);
  row->addWidget(m_field, 1);
  row->addWidget(m_find);
  column->addLayout(row);
  m_results = new QTreeWidget(this);
  m_results->setObjectName(QStringLiteral("HistorySearchResults"));
  m_results->setAccessibleName(tr("Найденные сообщения"));
  m_results->setRootIsDecorated(false);
  m_results->setUniformRowHeights(true);
  m_results->setHeaderLabels({tr("Собеседник"), tr("Время"), tr("Сообщение")});
  m_results->header()->setStretchLastSection(true);
  m_results->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  column->addWidget(m_results, 1);
  auto* bottom = new QHBoxLayout;
  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("HistorySearchSummary"));
  m_summary->setTextFormat(Qt::PlainText);
  m_more = new QPushButton(tr("&Ещё"), this);
  m_more->setObjectName(QStringLiteral("HistorySearchMore"));
  m_more->setEnabled(false);
  bottom->addWidget(m_summary, 1);
  bottom->addWidget(m_more);
  column->addLayout(bottom);
  resize(640, 360);

  connect(m_find, &QPushButton::clicked, this, [this] { search(); });
  connect(m_field, &QLineEdit::returnPressed, this, [this] { search(); });
  connect(m_more, &QPushButton::clicked, this, [this] { searchMore(); });
  connect(m_results, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { chooseItem(item); });
}

void HistorySearchDialog::search() {
  m_words = m_field->text();
  // 0 means that no result is shown yet; searchMore() does nothing while it stays so.
  m_oldestId = 0;
  m_results->clear();
  addPage();
}

void HistorySearchDialog::searchMore() {
  if (m_oldestId > 0) addPage();
}

void HistorySearchDialog::addPage() {
  const QList<history::Message> found = m_history.search(m_words, QString(), m_oldestId, kPageSize, true);
  for (const history::Message& message : found) {
    // Without a valid sending time the arrival time is shown; both are turned into local time.
    const QDateTime at = (message.sentAt.isValid() ? message.sentAt : message.arrivedAt).toLocalTime();
    auto* item = new QTreeWidgetItem(
        m_results,
        {m_nameOf(message.contact), at.toString(QStringLiteral("dd.MM.yyyy HH:mm")), snippet(message.text, m_words)});
    // The first column shows a name, so the address goes into the tooltip and into the row's data,
    // where chooseItem() reads it.
    item->setToolTip(0, message.contact);
    item->setData(0, Qt::UserRole, message.contact);
    item->setData(1, Qt::UserRole, message.id);
    // Ends up as the id of the page's last row. The next page starts from it, so this relies on
    // the history giving newer messages first.
    m_oldestId = message.id;
  }
  // A full page is taken to mean that more may follow. With exactly 50 matches the button stays
  // on, and the next, empty page turns it off.
  m_more->setEnabled(found.size() == kPageSize);
  // Only a list without a current row gets one, so a further page leaves the user's selection
  // alone.
  if (!found.isEmpty() && m_results->currentItem() == nullptr) m_results->setCurrentItem(m_results->topLevelItem(0));
  if (m_results->topLevelItemCount() == 0)
    m_summary->setText(m_words.trimmed().isEmpty() ? QString() : tr("Ничего не найдено"));
  else
    m_summary->setText(tr("Найдено: %1%2")
                           .arg(m_results->topLevelItemCount())
                           .arg(m_more->isEnabled() ? QStringLiteral("+") : QString()));
}

// A row out of range gives a null item, which chooseItem() ignores.
void HistorySearchDialog::choose(int row) { chooseItem(m_results->topLevelItem(row)); }

void HistorySearchDialog::chooseItem(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  emit chosen(item->data(0, Qt::UserRole).toString(), item->data(1, Qt::UserRole).toLongLong());
}

QString HistorySearchDialog::snippet(const QString& text, const QString& words) {
  const QString line = text.simplified();
  // Matches are looked for in this folded copy, but the text is cut from the line itself, so
  // folding has to leave the character positions unchanged.
  const QString folded = history::indexedText(line).toLower();
  qsizetype first = -1;
  // The words are split at whatever is not a letter, digit or combining mark. The match that
  // stands earliest in the line wins, whatever the order of the words.
  for (const QString& word : history::indexedText(words).toLower().split(
           QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}\\p{M}]+")), Qt::SkipEmptyParts)) {
    const qsizetype at = folded.indexOf(word);
    if (at >= 0 && (first < 0 || at < first)) first = at;
  }
  // A match at 40 starts the cut at 15; a match at 25 or earlier, or none, starts it at 0.
  const qsizetype start = first > kContextBefore ? first - kContextBefore : 0;
  QString shown = line.mid(start, kSnippetLength);
  if (start > 0) shown.prepend(QStringLiteral("…"));
  // From 15 the cut ends at 105, so a line of 200 characters gets an ellipsis on both sides, 92
  // characters in all.
  if (start + kSnippetLength < line.size()) shown += QStringLiteral("…");
  return shown;
}
