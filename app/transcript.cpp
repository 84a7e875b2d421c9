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
  if (!m_held) {
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    return;
  }
  // Told now, the view would lay out the end of the document to size its scroll bar, once for
  // every message of a burst.
  const QSignalBlocker quiet(this);
  QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
  m_changed = true;
}

void TranscriptLayout::release() {
  m_held = false;
  if (!m_changed) return;
  m_changed = false;
  emit documentSizeChanged(documentSize());
  emit update();
}

TranscriptView::TranscriptView(QWidget* parent) : QPlainTextEdit(parent) {
  auto* document = new QTextDocument(this);
  m_layout = new TranscriptLayout(document);
  document->setDocumentLayout(m_layout);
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

Transcript::Transcript(TranscriptView* view, int budget) : m_view(view), m_budget(budget) {
  m_view->setUndoRedoEnabled(false);
  m_settle.setSingleShot(true);
  m_settle.setInterval(0);
  QObject::connect(&m_settle, &QTimer::timeout, [this] { settle(); });
}

Transcript::~Transcript() {
  if (m_view) m_view->layout()->release();
}

void Transcript::appendMessage(Qt::Alignment alignment, const QColor& headerColour, const QString& header,
                               const QString& text, const QString& headerToolTip) {
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // The sender's address is from the network too: a huge one must not outgrow the pane either.
  const QString head = withBreakPoints(header.left(qMax(0, m_budget - 2))).left(qMax(0, m_budget - 2));
  const int room = m_budget - static_cast<int>(head.size()) - 2;
  body = withBreakPoints(body.left(qMax(0, room)));
  if (body.size() > room) body = body.left(qMax(0, room));
  QStringList lines{head};
  lines += body.split(QLatin1Char('\n'));
  appendLines(alignment, headerColour, lines, headerToolTip);
}

void Transcript::appendNote(Qt::Alignment alignment, const QColor& colour, const QString& line) {
  appendLines(alignment, colour, {withBreakPoints(line.left(m_budget)).left(m_budget)});
}

void Transcript::appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines,
                             const QString& firstToolTip) {
  if (!m_settle.isActive()) beginTurn();
  QTextDocument* doc = m_view->document();
  QTextBlockFormat block;
  block.setAlignment(alignment);
  QTextCharFormat first;
  first.setForeground(firstColour);
  if (!firstToolTip.isEmpty()) first.setToolTip(firstToolTip);
  QTextCharFormat rest;
  rest.setForeground(Qt::black);
  const bool empty = doc->isEmpty() && m_blocksPerMessage.empty();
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
  m_blocksPerMessage.push_back(static_cast<int>(lines.size()));
  dropOldest();
}

void Transcript::clear() {
  if (m_settle.isActive()) {
    m_settle.stop();
    m_view->layout()->release();
  }
  m_view->document()->clear();
  m_blocksPerMessage.clear();
  m_reading = QTextCursor();
  m_follow = true;
  m_extraRoom = 0;
}

namespace {

class EntryTag : public QTextBlockUserData {
 public:
  explicit EntryTag(qint64 id) : id(id) {}
  const qint64 id;
};

}  // namespace

void Transcript::tagLast(qint64 id) {
  if (m_blocksPerMessage.empty()) return;
  QTextBlock first = m_view->document()->lastBlock();
  for (int i = m_blocksPerMessage.back(); i > 1 && first.isValid(); --i) first = first.previous();
  if (first.isValid()) first.setUserData(new EntryTag(id));
}

qint64 Transcript::tagOf(const QTextBlock& block) {
  const auto* tag = dynamic_cast<const EntryTag*>(block.userData());
  return tag ? tag->id : 0;
}

QTextBlock Transcript::taggedBlock(qint64 id) const {
  for (QTextBlock block = m_view->document()->firstBlock(); block.isValid(); block = block.next()) {
    if (tagOf(block) == id) return block;
  }
  return {};
}

QTextBlock Transcript::messageStart(const QTextBlock& block) const {
  QTextBlock start = m_view->document()->firstBlock();
  int first = 0;
  for (const int blocks : m_blocksPerMessage) {
    if (block.blockNumber() < first + blocks) break;
    first += blocks;
    for (int i = 0; i < blocks && start.isValid(); ++i) start = start.next();
  }
  return start;
}

void Transcript::appendWhole(const std::function<void()>& fill) {
  m_keepingWhole = true;
  fill();
  m_keepingWhole = false;
  m_extraRoom = qMax(m_extraRoom, m_view->document()->characterCount());
}

void Transcript::keepAtTop(const QTextBlock& block, int lines) {
  m_follow = false;
  m_reading = QTextCursor(block);
  m_readingLine = lines;
  m_readingExact = true;
  if (!m_settle.isActive()) settle();
}

void Transcript::beginTurn() {
  // The view follows new messages only when it was at the end already; otherwise the text the user
  // is reading stays where it is, even when the oldest messages make room above it.
  const QScrollBar* bar = m_view->verticalScrollBar();
  m_follow = bar->value() >= bar->maximum();
  if (!m_follow) {
    const QTextBlock top = m_view->topBlock();
    m_reading = QTextCursor(top);
    m_readingLine = bar->value() - top.firstLineNumber();
    m_readingExact = false;
  }
  m_view->layout()->hold();
  m_settle.start();
}

void Transcript::settle() {
  if (!m_view) return;
  m_view->layout()->release();
  if (m_follow) {
    showEnd();
  } else {
    // The vertical scroll bar counts lines; a block not laid out yet counts as one.
    const QTextBlock top = m_reading.block();
    const int line = m_readingExact ? m_readingLine : qBound(0, m_readingLine, top.lineCount() - 1);
    m_view->verticalScrollBar()->setValue(top.firstLineNumber() + line);
  }
  m_reading = QTextCursor();
  m_readingExact = false;
}

void Transcript::scrollToEnd() {
  if (m_settle.isActive())
    m_follow = true;
  else
    showEnd();
}

void Transcript::showEnd() {
  // The user's selection stays; without one the cursor goes to the end, as it always did.
  if (!m_view->textCursor().hasSelection()) m_view->moveCursor(QTextCursor::End);
  QScrollBar* bar = m_view->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void Transcript::dropOldest() {
  QTextDocument* doc = m_view->document();
  const int budget = m_budget + m_extraRoom;
  if (m_keepingWhole || doc->characterCount() <= budget) return;
  // Dropping at the top moves everything below it, which costs in proportion to the whole pane:
  // so once over the budget, room for an eighth of it is made at once.
  const int target = budget - m_budget / 8;
  int chars = doc->characterCount();
  int blocks = 0;
  QTextBlock first = doc->firstBlock();
  while (m_blocksPerMessage.size() > 1 && chars > target) {
    for (int i = m_blocksPerMessage.front(); i > 0 && first.isValid(); --i) {
      chars -= first.length();
      first = first.next();
      ++blocks;
    }
    m_blocksPerMessage.pop_front();
  }
  if (blocks == 0) return;
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.setPosition(first.isValid() ? first.position() : doc->characterCount() - 1, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
}
