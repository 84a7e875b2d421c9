/*
 * Shows a contact's history by clearing the transcript and rendering the newest messages again, as
 * many as are wanted. Every change goes through fill(); the callers differ in how they work out
 * the count and where the view ends up. Message ids tagged onto text blocks link the two sides:
 * they give the bound for searching older messages and find a message again after a refill.
 * m_filling keeps the scrolling caused by a fill from starting another one.
 */
#include "app/conversation_pages.h"

#include <QScopedValueRollback>
#include <QScrollBar>
#include <limits>

#include "app/conversation_history.h"
#include "app/transcript.h"

ConversationPages::ConversationPages(Transcript& transcript, TranscriptView* view, ConversationHistory& history,
                                     std::function<void()> restart, Render render, QObject* parent)
    : QObject(parent),
      m_transcript(transcript),
      m_view(view),
      m_history(history),
      m_restart(std::move(restart)),
      m_render(std::move(render)) {
  // Checked once the scroll has ended its turn: the value passes the top on its way elsewhere too.
  connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!m_filling && m_hasOlder)
      QMetaObject::invokeMethod(this, &ConversationPages::loadOlderAtTop, Qt::QueuedConnection);
  });
}

void ConversationPages::show(const QString& contact) {
  m_contact = contact;
  fill(kPageSize);
  m_transcript.scrollToEnd();
}

void ConversationPages::loadOlderAtTop() {
  const QScrollBar* bar = m_view->verticalScrollBar();
  // Runs queued, so all conditions are tested again. A maximum of 0 means that everything fits,
  // where standing at the top is no wish for more.
  if (m_filling || !m_hasOlder || bar->maximum() == 0 || bar->value() != bar->minimum() || m_transcript.settling())
    return;
  loadOlder();
}

bool ConversationPages::loadOlder() {
  if (!m_hasOlder) return false;
  refillKeepingView(m_shown + kPageSize);
  return true;
}

bool ConversationPages::revealOlder(const QString& words) {
  if (!m_hasOlder) return false;
  // Blocks tagged 0 carry no message id, so the first tagged one gives the bound to search before.
  QTextBlock oldest = m_view->document()->firstBlock();
  while (oldest.isValid() && Transcript::tagOf(oldest) == 0) oldest = oldest.next();
  if (!oldest.isValid()) return false;
  const QList<history::Message> found = m_history.search(words, m_contact, Transcript::tagOf(oldest), 1, true);
  if (found.isEmpty()) return false;
  const qint64 count = m_history.countFrom(m_contact, found.first().id);
  // The count takes in the found message and all newer ones; ten more give it context. A match
  // with count 340 loads 350 messages.
  refillKeepingView(static_cast<int>(qMin<qint64>(count + 10, qint64{std::numeric_limits<int>::max()})));
  return true;
}

void ConversationPages::refillKeepingView(int count) {
  // The first message at or below the top of the view stays where it is.
  QTextBlock anchor = m_view->topBlock();
  while (anchor.isValid() && Transcript::tagOf(anchor) == 0) anchor = anchor.next();
  // The id is remembered, not the block, since fill() clears the document the block belongs to.
  const qint64 anchorId = anchor.isValid() ? Transcript::tagOf(anchor) : 0;
  const int offset = anchor.isValid() ? m_view->verticalScrollBar()->value() - anchor.firstLineNumber() : 0;
  fill(count);
  const QTextBlock again = m_transcript.taggedBlock(anchorId);
  if (again.isValid()) m_transcript.keepAtTop(again, offset);
}

bool ConversationPages::showFrom(const QString& contact, qint64 id) {
  m_contact = contact;
  // A count of 5 gives 15, raised to a page of 100; a count of 250 gives 260.
  const qint64 count = m_history.countFrom(contact, id);
  // With a few messages of what came before, and never less than a page.
  fill(static_cast<int>(qBound<qint64>(qint64{kPageSize}, count + 10, qint64{std::numeric_limits<int>::max()})));
  const QTextBlock block = m_transcript.taggedBlock(id);
  if (!block.isValid()) {
    m_transcript.scrollToEnd();
    return false;
  }
  // A line of what came before stays in view above it.
  m_transcript.keepAtTop(block, -1);
  return true;
}

void ConversationPages::fill(int count) {
  // Set back on leaving, thus still true while refilled is emitted: a slot that scrolls directly
  // starts no further load.
  const QScopedValueRollback filling(m_filling, true);
  const QList<history::Message> messages = m_history.lastPage(m_contact, qMax(count, 1));
  m_shown = static_cast<int>(messages.size());
  // A full answer is taken to mean that more exists. With exactly 100 messages this is true after
  // the first page; the next fill asks for 200, gets 100 and clears it.
  m_hasOlder = m_shown >= count && m_shown > 0;
  m_transcript.clear();
  m_restart();
  m_transcript.appendWhole([&] {
    for (const history::Message& message : messages) {
      m_render(message);
      m_transcript.tagLast(message.id);
    }
  });
  emit refilled();
}
