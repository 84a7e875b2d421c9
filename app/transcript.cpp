#include "app/transcript.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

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
  const QString head = header.left(qMax(0, FBudget - 2));
  const int room = FBudget - static_cast<int>(head.size()) - 2;
  if (body.size() > room) body = body.left(room > 0 ? room : 0);
  QStringList lines{head};
  lines += body.split(QLatin1Char('\n'));
  appendLines(alignment, headerColour, lines);
}

void TTranscript::AppendNote(Qt::Alignment alignment, const QColor& colour, const QString& line) {
  appendLines(alignment, colour, {line.left(FBudget)});
}

void TTranscript::appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines) {
  QTextDocument* doc = FEdit->document();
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
  FEdit->moveCursor(QTextCursor::End);
}

void TTranscript::dropOldest() {
  QTextDocument* doc = FEdit->document();
  while (FBlocksPerMessage.size() > 1 && doc->characterCount() > FBudget) {
    const int blocks = FBlocksPerMessage.front();
    FBlocksPerMessage.pop_front();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, blocks);
    cursor.removeSelectedText();
  }
}
