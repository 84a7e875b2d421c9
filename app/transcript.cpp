#include "app/transcript.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QtMath>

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

QMimeData* TTranscriptView::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(WithoutBreakPoints(textCursor().selection().toPlainText()));
  return data;
}

TTranscript::TTranscript(QTextEdit* edit, int budget) : FEdit(edit), FBudget(budget) {
  FEdit->setAcceptRichText(false);
  FEdit->setUndoRedoEnabled(false);
}

void TTranscript::AppendMessage(Qt::Alignment alignment, const QColor& headerColour, const QString& header,
                                const QString& text) {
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
  appendLines(alignment, headerColour, lines);
}

void TTranscript::AppendNote(Qt::Alignment alignment, const QColor& colour, const QString& line) {
  appendLines(alignment, colour, {WithBreakPoints(line.left(FBudget)).left(FBudget)});
}

void TTranscript::appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines) {
  QTextDocument* doc = FEdit->document();
  // The view follows new messages only when it was at the end already; otherwise the text the user
  // is reading stays where it is, even when the oldest messages make room above it.
  QScrollBar* bar = FEdit->verticalScrollBar();
  // Scrolling to the cursor leaves the document's margin below it: that counts as the end too.
  const bool follow = bar->maximum() - bar->value() <= qCeil(doc->documentMargin()) + 1;
  QTextCursor reading;
  qreal readingTop = 0;
  if (!follow) {
    reading = FEdit->cursorForPosition(QPoint(0, 0));
    readingTop = doc->documentLayout()->blockBoundingRect(reading.block()).top();
  }
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  QTextBlockFormat block;
  block.setAlignment(alignment);
  QTextCharFormat first;
  first.setForeground(firstColour);
  QTextCharFormat rest;
  rest.setForeground(Qt::black);
  const bool empty = doc->isEmpty() && FBlocksPerMessage.empty();
  cursor.beginEditBlock();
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
  if (!follow) {
    const qreal moved = doc->documentLayout()->blockBoundingRect(reading.block()).top() - readingTop;
    bar->setValue(bar->value() + qRound(moved));
  } else {
    ScrollToEnd();
  }
}

void TTranscript::ScrollToEnd() {
  // The user's selection stays; without one the cursor goes to the end, as it always did.
  if (!FEdit->textCursor().hasSelection()) FEdit->moveCursor(QTextCursor::End);
  QScrollBar* bar = FEdit->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TTranscript::dropOldest() {
  QTextDocument* doc = FEdit->document();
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
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, blocks);
  cursor.removeSelectedText();
}
