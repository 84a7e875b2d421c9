/*
 * Searches the transcript's document for the typed text and marks what it finds. findAll()
 * rebuilds m_matches in document order, oldest first, and resets m_current; showMatch() then picks
 * the current match, paints all marks and scrolls. Each search is this pair, so a caller that
 * wants to keep its place must work it out before findAll(). When the shown text has no older
 * match, the m_revealOlder callback may load more of the conversation and the search runs again.
 * Changes in the document lead to refresh() through a timer.
 */
#include "app/conversation_search_bar.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QToolButton>

#include "app/transcript.h"

namespace {

const QColor kMatch(0xff, 0xf0, 0x80);
const QColor kCurrentMatch(0xff, 0xa0, 0x40);

}  // namespace

ConversationSearchBar::ConversationSearchBar(TranscriptView* view, QWidget* parent) : QFrame(parent), m_view(view) {
  setObjectName(QStringLiteral("SearchBar"));
  setAccessibleName(tr("Поиск в разговоре"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(4);
  m_field = new QLineEdit(this);
  m_field->setObjectName(QStringLiteral("SearchField"));
  m_field->setPlaceholderText(tr("Найти в разговоре"));
  m_field->setAccessibleName(tr("Искать"));
  m_field->setClearButtonEnabled(true);
  // Lets eventFilter() see Enter and Escape before the field does.
  m_field->installEventFilter(this);
  auto button = [this](const char* name, const QString& text, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(tip);
    // The button text is a bare symbol, so a screen reader gets the tip instead.
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    return b;
  };
  m_previous = button("SearchPrevious", QStringLiteral("▲"), tr("Предыдущее совпадение (Enter)"));
  m_next = button("SearchNext", QStringLiteral("▼"), tr("Следующее совпадение (Shift+Enter)"));
  m_close = button("SearchClose", QStringLiteral("✕"), tr("Закрыть поиск (Esc)"));
  m_count = new QLabel(this);
  m_count->setObjectName(QStringLiteral("SearchCount"));
  m_count->setTextFormat(Qt::PlainText);
  row->addWidget(m_field, 1);
  row->addWidget(m_count);
  row->addWidget(m_previous);
  row->addWidget(m_next);
  row->addWidget(m_close);
  connect(m_field, &QLineEdit::textEdited, this, [this] { textEdited(); });
  connect(m_previous, &QToolButton::clicked, this, [this] { previous(); });
  connect(m_next, &QToolButton::clicked, this, [this] { next(); });
  connect(m_close, &QToolButton::clicked, this, [this] { closeBar(); });
  m_rescan.setSingleShot(true);
  // Fires when control is back in the event loop. A fill changes the document many times in one
  // go, and each change restarts the timer, so one refresh covers them all.
  m_rescan.setInterval(0);
  connect(&m_rescan, &QTimer::timeout, this, [this] { refresh(); });
  connect(m_view->document(), &QTextDocument::contentsChanged, this, [this] {
    // A closed bar or an empty field has nothing to mark, and skips the scan.
    if (isVisible() && !m_field->text().isEmpty()) m_rescan.start();
  });
  hide();
}

// Builds the expression character by character: both letters of the е/ё pair become a class of the
// two, other characters are escaped. Typing "еще" finds "Ещё", and a typed dot finds a dot, not
// any character.
QRegularExpression ConversationSearchBar::pattern(const QString& text) {
  QString expression;
  for (const QChar c : text) {
    const QChar lower = c.toLower();
    if (lower == QChar(0x0435) || lower == QChar(0x0451))
      expression += QStringLiteral("[\u0435\u0451]");
    else
      expression += QRegularExpression::escape(QString(c));
  }
  return QRegularExpression(expression,
                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

void ConversationSearchBar::open() {
  show();
  m_field->setFocus(Qt::ShortcutFocusReason);
  m_field->selectAll();
  // closeBar() dropped the matches but left the text, so the old search is done again, starting at
  // the newest match.
  if (!m_field->text().isEmpty()) refresh();
}

void ConversationSearchBar::closeBar() {
  // A rescan still pending would paint the marks again after the bar is gone.
  m_rescan.stop();
  m_matches.clear();
  m_current = -1;
  m_view->setExtraSelections({});
  hide();
  m_view->setFocus(Qt::OtherFocusReason);
}

bool ConversationSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      closeBar();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers().testFlag(Qt::ShiftModifier))
        next();
      else
        previous();
      // The key ends here, so Enter and Escape trigger nothing else in the window.
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void ConversationSearchBar::textEdited() {
  findAll();
  // A conversation is read from its end: the newest match first.
  if (m_matches.isEmpty() && !m_field->text().isEmpty() && m_revealOlder && m_revealOlder(m_field->text())) findAll();
  showMatch(static_cast<int>(m_matches.size()) - 1);
}

void ConversationSearchBar::refresh() {
  // The place is counted from the end because older messages are added in front. Match 3 of 5 has
  // distance 2; with four older ones found it becomes 9 - 2 = 7, the same text. With no current
  // match the newest is taken.
  const int fromEnd = m_current < 0 ? 0 : static_cast<int>(m_matches.size()) - m_current;
  findAll();
  showMatch(m_matches.isEmpty() ? -1 : qMax(0, static_cast<int>(m_matches.size()) - qMax(fromEnd, 1)));
}

void ConversationSearchBar::previous() {
  if (m_field->text().isEmpty()) return;
  if (m_current > 0) {
    showMatch(m_current - 1);
    return;
  }
  // The matches above the current one are all in parts of the conversation not shown yet.
  const int fromEnd = static_cast<int>(m_matches.size()) - qMax(m_current, 0);
  if (!m_revealOlder || !m_revealOlder(m_field->text())) return;
  findAll();
  showMatch(qMax(0, static_cast<int>(m_matches.size()) - fromEnd - 1));
}

void ConversationSearchBar::next() {
  // Stops at the newest match and does not wrap round.
  if (m_current >= 0 && m_current + 1 < m_matches.size()) showMatch(m_current + 1);
}

QString ConversationSearchBar::currentText() const {
  if (m_current < 0) return {};
  // The whole paragraph around the match, not just the matched words.
  return m_matches[m_current].block().text();
}

void ConversationSearchBar::findAll() {
  // This search covers what a pending rescan would have looked for.
  m_rescan.stop();
  m_matches.clear();
  m_current = -1;
  const QString text = m_field->text();
  if (text.isEmpty()) return;
  const QRegularExpression expression = pattern(text);
  QTextDocument* document = m_view->document();
  // Each search goes on after the end of the last match, so matches do not overlap: "aa" is found
  // once in "aaa".
  for (QTextCursor found = document->find(expression, 0); !found.isNull(); found = document->find(expression, found)) {
    m_matches << found;
  }
}

void ConversationSearchBar::showMatch(int index) {
  // An index out of range is pulled to the nearest match; -1 remains only when there are none.
  m_current = m_matches.isEmpty() ? -1 : qBound(0, index, static_cast<int>(m_matches.size()) - 1);
  QList<QTextEdit::ExtraSelection> marks;
  marks.reserve(m_matches.size());
  for (int i = 0; i < m_matches.size(); ++i) {
    QTextEdit::ExtraSelection mark;
    mark.cursor = m_matches[i];
    mark.format.setBackground(i == m_current ? kCurrentMatch : kMatch);
    marks << mark;
  }
  // Replaces the earlier marks as a whole. Extra selections leave the document itself unchanged,
  // so this does not set off another rescan.
  m_view->setExtraSelections(marks);
  if (m_current >= 0) {
    QTextCursor at = m_matches[m_current];
    // A selection would be drawn over the mark and hide its colour.
    at.clearSelection();
    m_view->setTextCursor(at);
    m_view->centerCursor();
  }
  showCount();
}

void ConversationSearchBar::showCount() {
  if (m_field->text().isEmpty())
    m_count->clear();
  else if (m_matches.isEmpty())
    m_count->setText(tr("Не найдено"));
  else
    m_count->setText(tr("%1 из %2").arg(m_current + 1).arg(m_matches.size()));
}
