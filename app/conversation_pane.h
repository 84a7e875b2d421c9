// ConversationPane: the conversation side of the main window: a message bar for notices that matter,
// the bar of the chosen contact's authorization request,
// the transcript with a line saying who is typing, and the input pane with a line for what cannot go
// out as typed; a splitter between transcript and input gives the transcript the room.
// InputEdit is the input pane: Enter asks to send (sendRequested) and never adds a line break;
// Shift+Enter types a line break and Ctrl+Tab a tab; Tab moves on to the next control.
#pragma once

#include <QFrame>
#include <QTextEdit>

class AuthorizationBar;
class ConversationSearchBar;
class EmojiButton;
class MessageBar;
class QLabel;
class QSplitter;
class TranscriptView;

class InputEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit InputEdit(QWidget* parent = nullptr);

 signals:
  void sendRequested();
  // Up in an empty input: the last sent message is wanted back.
  void recallRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class ConversationPane : public QFrame {
  Q_OBJECT

 public:
  explicit ConversationPane(const QFont& font, QWidget* parent = nullptr);

  TranscriptView* transcriptView() const { return m_transcript; }
  InputEdit* inputEdit() const { return m_input; }
  MessageBar* messageBar() const { return m_messageBar; }
  AuthorizationBar* authorizationBar() const { return m_authorizationBar; }
  QSplitter* splitter() const { return m_splitter; }
  QLabel* typingLine() const { return m_typing; }
  QLabel* inputNote() const { return m_inputNote; }
  // Beside the input pane: opens the emoji grid.
  EmojiButton* emojiButton() const { return m_emojiButton; }
  // Ctrl+F in the pane opens it above the transcript.
  ConversationSearchBar* searchBar() const { return m_searchBar; }

  // "Боб печатает…" under the transcript; empty hides the line.
  void showTyping(const QString& names);
  // A warning under the input pane; empty hides it.
  void showInputNote(const QString& text);

 private:
  TranscriptView* m_transcript;
  InputEdit* m_input;
  MessageBar* m_messageBar;
  AuthorizationBar* m_authorizationBar;
  QSplitter* m_splitter;
  QLabel* m_typing;
  QLabel* m_inputNote;
  EmojiButton* m_emojiButton;
  ConversationSearchBar* m_searchBar;
};
