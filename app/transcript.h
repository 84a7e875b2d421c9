// The conversation pane: messages go in as plain text only (nothing received is ever read as
// markup), each a header line and a text line with one alignment and the header in its colour.
// Appending touches only the end of the document. The pane holds at most a budget of characters;
// beyond it the oldest messages are dropped whole, and a single message longer than the budget
// keeps only its beginning. A new message scrolls the pane to the end only when it was there
// already, and never takes away the user's selection. Long runs without a space get invisible break points, so laying
// one out costs time in proportion to its length; TTranscriptView leaves them out of what is copied.
#pragma once

#include <QColor>
#include <QString>
#include <QTextEdit>
#include <deque>

class TTranscript {
 public:
  static constexpr int kDefaultBudget = 64000;

  explicit TTranscript(QTextEdit* edit, int budget = kDefaultBudget);
  void AppendMessage(Qt::Alignment alignment, const QColor& headerColour, const QString& header, const QString& text);
  // One line in the given colour, as a message of its own.
  void AppendNote(Qt::Alignment alignment, const QColor& colour, const QString& line);
  int Budget() const { return FBudget; }
  // Shows the end of the conversation (after the user's own message), keeping any selection.
  void ScrollToEnd();

 private:
  void appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines);
  void dropOldest();

  QTextEdit* FEdit;
  int FBudget;
  std::deque<int> FBlocksPerMessage;
};

// The text as shown in the pane: a run of more than kLongRun characters without a space gets a
// zero-width space after every kBreakEvery characters, where the line may break.
QString WithBreakPoints(const QString& text);
// The text as it was received: the zero-width spaces taken out again.
QString WithoutBreakPoints(const QString& text);

// The pane's widget: a QTextEdit whose copies (keyboard, menu, drag) leave out the break points.
class TTranscriptView : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;
  // What a copy of the selection puts on the clipboard.
  QMimeData* CopiedSelection() const { return createMimeDataFromSelection(); }

 protected:
  QMimeData* createMimeDataFromSelection() const override;
};
