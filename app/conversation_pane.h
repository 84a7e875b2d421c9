// ConversationPane: the conversation side of the main window, the transcript above the input pane.
// InputEdit is the input pane: Enter asks to send (sendRequested) and never adds a line break;
// Shift+Enter types a line break and Ctrl+Tab a tab; Tab moves on to the next control.
#pragma once

#include <QFrame>
#include <QTextEdit>

class TTranscriptView;

class InputEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit InputEdit(QWidget* parent = nullptr);

 signals:
  void sendRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class ConversationPane : public QFrame {
  Q_OBJECT

 public:
  explicit ConversationPane(const QFont& font, QWidget* parent = nullptr);

  TTranscriptView* transcriptView() const { return m_transcript; }
  InputEdit* inputEdit() const { return m_input; }

 private:
  TTranscriptView* m_transcript;
  InputEdit* m_input;
};
