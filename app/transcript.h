// The conversation pane: messages go in as plain text only (nothing received is ever read as
// markup), each a header line and a text line with one alignment and the header in its colour.
// Appending touches only the end of the document. The pane holds at most a budget of characters;
// beyond it the oldest messages are dropped whole, and a single message longer than the budget
// keeps only its beginning. A new message scrolls the pane to the end only when it was there
// already, and never takes away the user's selection. Long runs without a space get invisible
// break points, so laying one out costs time in proportion to its length; TranscriptView leaves
// them out of what is copied.
//
// The view lays out only the blocks it shows, and catches up with appended messages once per turn
// of the event loop: a burst of them is inserted at once, but laid out only as far as it shows and
// scrolled once.
#pragma once

#include <QColor>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <deque>
#include <functional>

// Qt's plain-text layout (blocks laid out when they are shown), with each block drawn at the
// alignment of its block format. While held, it tells the view nothing about changes to the
// document; Release tells it once.
class TranscriptLayout : public QPlainTextDocumentLayout {
 public:
  using QPlainTextDocumentLayout::QPlainTextDocumentLayout;
  QRectF blockBoundingRect(const QTextBlock& block) const override;
  void hold() { m_held = true; }
  void release();

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override;

 private:
  bool m_held = false;
  bool m_changed = false;
};

// The pane's widget: a plain-text view whose copies (keyboard, menu, drag) leave out the break
// points.
class TranscriptView : public QPlainTextEdit {
 public:
  explicit TranscriptView(QWidget* parent = nullptr);
  // What a copy of the selection puts on the clipboard.
  QMimeData* copiedSelection() const { return createMimeDataFromSelection(); }
  TranscriptLayout* layout() const { return m_layout; }
  // The block at the top of the view.
  QTextBlock topBlock() const { return firstVisibleBlock(); }
  // The tool tip of the text at a point of the viewport; empty where there is none.
  QString toolTipAt(const QPoint& at) const;

 protected:
  QMimeData* createMimeDataFromSelection() const override;
  bool viewportEvent(QEvent* event) override;

 private:
  TranscriptLayout* m_layout;
};

class Transcript {
 public:
  static constexpr int kDefaultBudget = 64000;

  explicit Transcript(TranscriptView* view, int budget = kDefaultBudget);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // The header may carry a tool tip (plain text), shown when the pointer rests on it.
  void appendMessage(Qt::Alignment alignment, const QColor& headerColour, const QString& header, const QString& text,
                     const QString& headerToolTip = QString());
  // One line in the given colour, as a message of its own.
  void appendNote(Qt::Alignment alignment, const QColor& colour, const QString& line);
  int budget() const { return m_budget; }
  // Takes every message out of the pane, as for showing another conversation.
  void clear();
  // Shows the end of the conversation (after the user's own message), keeping any selection.
  void scrollToEnd();
  // True while appended messages wait for the event loop to be laid out and scrolled to.
  bool settling() const { return m_settle.isActive(); }

  // Marks the message appended last with a history entry's id, carried by its first block.
  void tagLast(qint64 id);
  // The first block of the message tagged id; invalid when it is not shown.
  QTextBlock taggedBlock(qint64 id) const;
  static qint64 tagOf(const QTextBlock& block);
  // The first block of the message that block belongs to.
  QTextBlock messageStart(const QTextBlock& block) const;
  // Runs fill, whose messages all stay: none is dropped for them, and the pane keeps its budget's
  // worth of room beyond them for messages still to come.
  void appendWhole(const std::function<void()>& fill);
  // Once this turn's messages are laid out, block is shown lines below the top of the view
  // (negative: above it), instead of the end or the text read before.
  void keepAtTop(const QTextBlock& block, int lines);

 private:
  void appendLines(Qt::Alignment alignment, const QColor& firstColour, const QStringList& lines,
                   const QString& firstToolTip = QString());
  void dropOldest();
  void beginTurn();
  void settle();
  void showEnd();

  QPointer<TranscriptView> m_view;
  int m_budget;
  std::deque<int> m_blocksPerMessage;
  QTimer m_settle;
  bool m_follow = true;
  QTextCursor m_reading;        // the start of the block at the top of the view when the turn began
  int m_readingLine = 0;        // the line of that block at the top
  bool m_readingExact = false;  // m_readingLine is kept as it is, even outside the block
  int m_extraRoom = 0;          // characters kept beyond the budget (appendWhole)
  bool m_keepingWhole = false;
};

// The text as shown in the pane: a run of more than kLongRun characters without a space gets a
// zero-width space after every kBreakEvery characters, where the line may break.
QString withBreakPoints(const QString& text);
// The text as it was received: the zero-width spaces taken out again.
QString withoutBreakPoints(const QString& text);
