#include "app/transcript.h"

#include <QHelpEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>

#include "app/app_services.h"

namespace {

constexpr qsizetype kLongRun = 100;
constexpr qsizetype kBreakEvery = 8;
const QChar kBreakPoint(0x200B);

}  // namespace

QString withBreakPoints(const QString& text) {
  // Qt's line breaking looks for the end of the word on every line it makes, which is quadratic in
  // the length of a word wider than the pane.
  qsizetype run = 0, longest = 0;
  for (QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    longest = qMax(longest, run);
  }
  if (longest <= kLongRun) return text;
  QString shown;
  shown.reserve(text.size() + text.size() / kBreakEvery + 1);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = start;
    while (end < text.size() && !text[end].isSpace()) ++end;
    if (end - start > kLongRun) {
      for (qsizetype i = start; i < end; ++i) {
        if (i > start && (i - start) % kBreakEvery == 0) shown += kBreakPoint;
        shown += text[i];
      }
    } else {
      shown += QStringView(text).mid(start, end - start);
    }
    while (end < text.size() && text[end].isSpace()) shown += text[end++];
    start = end;
  }
  return shown;
}

QString withoutBreakPoints(const QString& text) {
  QString plain = text;
  plain.remove(kBreakPoint);
  return plain;
}

QRectF TranscriptLayout::blockBoundingRect(const QTextBlock& block) const {
  const QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
  // The plain-text layout gives every block the document's alignment; the view asks for a block's
  // rectangle before it draws the block or finds a position in it, so the block's own alignment is
  // put in here.
  if (block.isValid()) {
    QTextLayout* layout = block.layout();
    QTextOption option = layout->textOption();
    const Qt::Alignment alignment = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    if ((option.alignment() & Qt::AlignHorizontal_Mask) != alignment) {
      option.setAlignment(alignment);
      layout->setTextOption(option);
    }
  }
  return rect;
}

void TranscriptLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
  if (!m_fHeld) {
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    return;
  }
  // Told now, the view would lay out the end of the document to size its scroll bar, once for
  // every message of a burst.
  const QSignalBlocker quiet(this);
  QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
  m_fChanged = true;
}

void TranscriptLayout::release() {
  m_fHeld = false;
  if (!m_fChanged) return;
  m_fChanged = false;
  emit documentSizeChanged(documentSize());
  emit update();
}

TranscriptView::TranscriptView(QWidget* parent) : QPlainTextEdit(parent) {
  auto* document = new QTextDocument(this);
  m_fLayout = new TranscriptLayout(document);
  document->setDocumentLayout(m_fLayout);
  setDocument(document);
}

QString TranscriptView::toolTipAt(const QPoint& at) const {
  const QTextCursor cursor = cursorForPosition(at);
  const QTextBlock block = cursor.block();
  if (!block.isValid() || !blockBoundingGeometry(block).translated(contentOffset()).contains(at)) return QString();
  return cursor.charFormat().toolTip();
}

// Qt shows a character format's tool tip in a rich-text view only: the plain-text view looks it up.
bool TranscriptView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), plainToolTip(tip), viewport());
    return true;
  }
  return QPlainTextEdit::viewportEvent(event);
}

QMimeData* TranscriptView::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(withoutBreakPoints(textCursor().selection().toPlainText()));
  return data;
}

Transcript::Transcript(TranscriptView* view, int budget) : m_fView(view), m_fBudget(budget) {
  m_fView->setUndoRedoEnabled(false);
  m_fSettle.setSingleShot(true);
  m_fSettle.setInterval(0);
  QObject::connect(&m_fSettle, &QTimer::timeout, [this] { settle(); });
}

Transcript::~Transcript() {
  if (m_fView) m_fView->layout()->release();
}

void Transcript::appendMessage(Qt::Alignment alignment, const QColor& headerColour, const QString& header,
                               const QString& text, const QString& headerToolTip) {
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // The sender's address is from the network too: a huge one must not outgrow the pane either.
  const QString head = withBreakPoints(header.left(qMax(0, m_fBudget - 2))).left(qMax(0, m_fBudget - 2));
  const int room = m_fBudget - static_cast<int>(head.size()) - 2;
  body = withBreakPoints(body.left(qMax(0, room)));
  if (body.size() > room) body = body.left(qMax(0, room));
  QStringList lines{head};
  lines += body.split(QLatin1Char('\n'));
  appendLines(alignment, headerColour, lines, headerToolTip);
}

void Transcript::appendNote(Qt::Alignment alignment, const QColor& colour, const QString& line) {
  appendLines(alignment, colour, {withBreakPoints(line.left(m_fBudget)).left(m_fBudget)});
}

void Transcript::appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines,
                             const QString& firstToolTip) {
  if (!m_fSettle.isActive()) beginTurn();
  QTextDocument* doc = m_fView->document();
  QTextBlockFormat block;
  block.setAlignment(alignment);
  QTextCharFormat first;
  first.setForeground(firstColour);
  if (!firstToolTip.isEmpty()) first.setToolTip(firstToolTip);
  QTextCharFormat rest;
  rest.setForeground(Qt::black);
  const bool empty = doc->isEmpty() && m_fBlocksPerMessage.empty();
  QTextCursor cursor(doc);
  // Within an edit block a cursor moves without laying out the block it comes to.
  cursor.beginEditBlock();
  cursor.setPosition(doc->characterCount() - 1);
  for (int i = 0; i < lines.size(); ++i) {
    if (i == 0 && empty)
      cursor.setBlockFormat(block);
    else
      cursor.insertBlock(block);
    cursor.insertText(lines[i], i == 0 ? first : rest);
  }
  cursor.endEditBlock();
  m_fBlocksPerMessage.push_back(static_cast<int>(lines.size()));
  dropOldest();
}

void Transcript::clear() {
  if (m_fSettle.isActive()) {
    m_fSettle.stop();
    m_fView->layout()->release();
  }
  m_fView->document()->clear();
  m_fBlocksPerMessage.clear();
  m_fReading = QTextCursor();
  m_fFollow = true;
}

void Transcript::beginTurn() {
  // The view follows new messages only when it was at the end already; otherwise the text the user
  // is reading stays where it is, even when the oldest messages make room above it.
  const QScrollBar* bar = m_fView->verticalScrollBar();
  m_fFollow = bar->value() >= bar->maximum();
  if (!m_fFollow) {
    const QTextBlock top = m_fView->topBlock();
    m_fReading = QTextCursor(top);
    m_fReadingLine = bar->value() - top.firstLineNumber();
  }
  m_fView->layout()->hold();
  m_fSettle.start();
}

void Transcript::settle() {
  if (!m_fView) return;
  m_fView->layout()->release();
  if (m_fFollow) {
    showEnd();
  } else {
    // The vertical scroll bar counts lines; a block not laid out yet counts as one.
    const QTextBlock top = m_fReading.block();
    m_fView->verticalScrollBar()->setValue(top.firstLineNumber() + qBound(0, m_fReadingLine, top.lineCount() - 1));
  }
  m_fReading = QTextCursor();
}

void Transcript::scrollToEnd() {
  if (m_fSettle.isActive())
    m_fFollow = true;
  else
    showEnd();
}

void Transcript::showEnd() {
  // The user's selection stays; without one the cursor goes to the end, as it always did.
  if (!m_fView->textCursor().hasSelection()) m_fView->moveCursor(QTextCursor::End);
  QScrollBar* bar = m_fView->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void Transcript::dropOldest() {
  QTextDocument* doc = m_fView->document();
  if (doc->characterCount() <= m_fBudget) return;
  // Dropping at the top moves everything below it, which costs in proportion to the whole pane:
  // so once over the budget, room for an eighth of it is made at once.
  const int target = m_fBudget - m_fBudget / 8;
  int chars = doc->characterCount();
  int blocks = 0;
  QTextBlock first = doc->firstBlock();
  while (m_fBlocksPerMessage.size() > 1 && chars > target) {
    for (int i = m_fBlocksPerMessage.front(); i > 0 && first.isValid(); --i) {
      chars -= first.length();
      first = first.next();
      ++blocks;
    }
    m_fBlocksPerMessage.pop_front();
  }
  if (blocks == 0) return;
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.setPosition(first.isValid() ? first.position() : doc->characterCount() - 1, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
}
