// ConversationSearchBar: Ctrl+F in a conversation. It finds the typed text in the transcript (case
// and ё/е alike), highlights every match, the current one stronger, and counts them; previous
// goes to older matches, loading older parts of the conversation when the shown part has none
// left, next to newer ones. Enter is previous, Shift+Enter next, Escape closes the bar.
#pragma once

#include <QFrame>
#include <QList>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTimer>
#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;
class TranscriptView;

class ConversationSearchBar : public QFrame {
  Q_OBJECT

 public:
  // Shows an older match of the text, not shown yet, in the transcript; false when there is none.
  using RevealOlder = std::function<bool(const QString& text)>;

  explicit ConversationSearchBar(TranscriptView* view, QWidget* parent = nullptr);
  void setRevealOlder(RevealOlder reveal) { m_revealOlder = std::move(reveal); }

  // Shows the bar with the field focused and its text selected.
  void open();
  void closeBar();
  void previous();
  void next();
  // The transcript was filled anew: the matches are found again, the current one kept.
  void refresh();

  QLineEdit* field() const { return m_field; }
  QLabel* countLabel() const { return m_count; }
  int matchCount() const { return static_cast<int>(m_matches.size()); }
  // The index of the current match, oldest first; -1 when there is none.
  int current() const { return m_current; }
  QString currentText() const;

  // What the typed text matches: case and ё/е alike.
  static QRegularExpression pattern(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void textEdited();
  void findAll();
  void showMatch(int index);
  void showCount();

  TranscriptView* m_view;
  QLineEdit* m_field;
  QToolButton* m_previous;
  QToolButton* m_next;
  QLabel* m_count;
  QToolButton* m_close;
  RevealOlder m_revealOlder;
  QList<QTextCursor> m_matches;
  int m_current = -1;
  QTimer m_rescan;  // new messages are searched once per turn of the event loop
};
