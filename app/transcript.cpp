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

QString WithBreakPoints(const QString& text) {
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

QString WithoutBreakPoints(const QString& text) {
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
  if (!FHeld) {
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    return;
  }
  // Told now, the view would lay out the end of the document to size its scroll bar, once for
  // every message of a burst.
  const QSignalBlocker quiet(this);
  QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
  FChanged = true;
}

void TranscriptLayout::Release() {
  FHeld = false;
  if (!FChanged) return;
  FChanged = false;
  emit documentSizeChanged(documentSize());
  emit update();
}

TranscriptView::TranscriptView(QWidget* parent) : QPlainTextEdit(parent) {
  auto* document = new QTextDocument(this);
  FLayout = new TranscriptLayout(document);
  document->setDocumentLayout(FLayout);
  setDocument(document);
}

QString TranscriptView::ToolTipAt(const QPoint& at) const {
  const QTextCursor cursor = cursorForPosition(at);
  const QTextBlock block = cursor.block();
  if (!block.isValid() || !blockBoundingGeometry(block).translated(contentOffset()).contains(at)) return QString();
  return cursor.charFormat().toolTip();
}

// Qt shows a character format's tool tip in a rich-text view only: the plain-text view looks it up.
bool TranscriptView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = ToolTipAt(help->pos());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), PlainToolTip(tip), viewport());
    return true;
  }
  return QPlainTextEdit::viewportEvent(event);
}

QMimeData* TranscriptView::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(WithoutBreakPoints(textCursor().selection().toPlainText()));
  return data;
}

Transcript::Transcript(TranscriptView* view, int budget) : FView(view), FBudget(budget) {
  FView->setUndoRedoEnabled(false);
  FSettle.setSingleShot(true);
  FSettle.setInterval(0);
  QObject::connect(&FSettle, &QTimer::timeout, [this] { settle(); });
}

Transcript::~Transcript() {
  if (FView) FView->Layout()->Release();
}

void Transcript::AppendMessage(Qt::Alignment alignment, const QColor& headerColour, const QString& header,
                                const QString& text, const QString& headerToolTip) {
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // The sender's address is from the network too: a huge one must not outgrow the pane either.
  const QString head = WithBreakPoints(header.left(qMax(0, FBudget - 2))).left(qMax(0, FBudget - 2));
  const int room = FBudget - static_cast<int>(head.size()) - 2;
  body = WithBreakPoints(body.left(qMax(0, room)));
  if (body.size() > room) body = body.left(qMax(0, room));
  QStringList lines{head};
  lines += body.split(QLatin1Char('\n'));
  appendLines(alignment, headerColour, lines, headerToolTip);
}

void Transcript::AppendNote(Qt::Alignment alignment, const QColor& colour, const QString& line) {
  appendLines(alignment, colour, {WithBreakPoints(line.left(FBudget)).left(FBudget)});
}

void Transcript::appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines,
                              const QString& firstToolTip) {
  if (!FSettle.isActive()) beginTurn();
  QTextDocument* doc = FView->document();
  QTextBlockFormat block;
  block.setAlignment(alignment);
  QTextCharFormat first;
  first.setForeground(firstColour);
  if (!firstToolTip.isEmpty()) first.setToolTip(firstToolTip);
  QTextCharFormat rest;
  rest.setForeground(Qt::black);
  const bool empty = doc->isEmpty() && FBlocksPerMessage.empty();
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
  FBlocksPerMessage.push_back(static_cast<int>(lines.size()));
  dropOldest();
}

void Transcript::Clear() {
  if (FSettle.isActive()) {
    FSettle.stop();
    FView->Layout()->Release();
  }
  FView->document()->clear();
  FBlocksPerMessage.clear();
  FReading = QTextCursor();
  FFollow = true;
}

void Transcript::beginTurn() {
  // The view follows new messages only when it was at the end already; otherwise the text the user
  // is reading stays where it is, even when the oldest messages make room above it.
  const QScrollBar* bar = FView->verticalScrollBar();
  FFollow = bar->value() >= bar->maximum();
  if (!FFollow) {
    const QTextBlock top = FView->TopBlock();
    FReading = QTextCursor(top);
    FReadingLine = bar->value() - top.firstLineNumber();
  }
  FView->Layout()->Hold();
  FSettle.start();
}

void Transcript::settle() {
  if (!FView) return;
  FView->Layout()->Release();
  if (FFollow) {
    showEnd();
  } else {
    // The vertical scroll bar counts lines; a block not laid out yet counts as one.
    const QTextBlock top = FReading.block();
    FView->verticalScrollBar()->setValue(top.firstLineNumber() + qBound(0, FReadingLine, top.lineCount() - 1));
  }
  FReading = QTextCursor();
}

void Transcript::ScrollToEnd() {
  if (FSettle.isActive())
    FFollow = true;
  else
    showEnd();
}

void Transcript::showEnd() {
  // The user's selection stays; without one the cursor goes to the end, as it always did.
  if (!FView->textCursor().hasSelection()) FView->moveCursor(QTextCursor::End);
  QScrollBar* bar = FView->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void Transcript::dropOldest() {
  QTextDocument* doc = FView->document();
  if (doc->characterCount() <= FBudget) return;
  // Dropping at the top moves everything below it, which costs in proportion to the whole pane:
  // so once over the budget, room for an eighth of it is made at once.
  const int target = FBudget - FBudget / 8;
  int chars = doc->characterCount();
  int blocks = 0;
  QTextBlock first = doc->firstBlock();
  while (FBlocksPerMessage.size() > 1 && chars > target) {
    for (int i = FBlocksPerMessage.front(); i > 0 && first.isValid(); --i) {
      chars -= first.length();
      first = first.next();
      ++blocks;
    }
    FBlocksPerMessage.pop_front();
  }
  if (blocks == 0) return;
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.setPosition(first.isValid() ? first.position() : doc->characterCount() - 1, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
}
