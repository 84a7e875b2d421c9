// The conversation pane: messages go in as plain text only (nothing received is ever read as
// markup), each a header line and a text line with one alignment and the header in its colour.
// Appending touches only the end of the document. The pane holds at most a budget of characters;
// beyond it the oldest messages are dropped whole, and a single message longer than the budget
// keeps only its beginning.
#pragma once

#include <QColor>
#include <QString>
#include <deque>

class QTextEdit;

class TTranscript {
 public:
  static constexpr int kDefaultBudget = 64000;

  explicit TTranscript(QTextEdit* edit, int budget = kDefaultBudget);
  void AppendMessage(Qt::Alignment alignment, const QColor& headerColour, const QString& header,
                     const QString& text);
  // One line in the given colour, as a message of its own.
  void AppendNote(Qt::Alignment alignment, const QColor& colour, const QString& line);
  int Budget() const { return FBudget; }

 private:
  void appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines);
  void dropOldest();

  QTextEdit* FEdit;
  int FBudget;
  std::deque<int> FBlocksPerMessage;
};
