#include "app/conversation_pane.h"

#include <QBoxLayout>
#include <QKeyEvent>

#include "app/transcript.h"

InputEdit::InputEdit(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("RichEdit2"));
  setAcceptRichText(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(true);
}

void InputEdit::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers().testFlag(Qt::ShiftModifier)) {
    textCursor().insertText(QStringLiteral("\n"));
    return;
  }
  if (enter) {
    emit sendRequested();
    return;
  }
  if (event->key() == Qt::Key_Tab && event->modifiers().testFlag(Qt::ControlModifier)) {
    textCursor().insertText(QStringLiteral("\t"));
    return;
  }
  QTextEdit::keyPressEvent(event);
}

ConversationPane::ConversationPane(const QFont& font, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("Panel2"));
  auto* panes = new QVBoxLayout(this);
  panes->setContentsMargins(1, 1, 1, 1);
  panes->setSpacing(0);
  m_transcript = new TTranscriptView(this);
  m_transcript->setObjectName(QStringLiteral("RichEdit1"));
  m_transcript->setReadOnly(true);
  m_transcript->setFont(font);
  m_transcript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_transcript->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_input = new InputEdit(this);
  m_input->setFont(font);
  for (QWidget* pane : {static_cast<QWidget*>(m_transcript), static_cast<QWidget*>(m_input)}) {
    pane->setMinimumSize(160, 60);
    pane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    panes->addWidget(pane, 1);
  }
  setTabOrder(m_transcript, m_input);
}
