/*
 * Builds the conversation side of the window and turns keys in the input into requests. InputEdit
 * sends nothing itself: it emits signals for sending and recalling, and leaves keys it has no use
 * for to QTextEdit. ConversationPane stacks the two notice bars over a splitter, whose upper half
 * holds search bar, transcript and typing line and whose lower half holds input, emoji button and
 * warning. The pane only lays out and shows; others reach the widgets through its accessors.
 */
#include "app/conversation_pane.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QSplitter>

#include "app/authorization_bar.h"
#include "app/conversation_search_bar.h"
#include "app/emoji_highlighter.h"
#include "app/emoji_picker.h"
#include "app/message_bar.h"
#include "app/transcript.h"

InputEdit::InputEdit(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("RichEdit2"));
  // Pasted text loses its formatting, so the input holds plain text.
  setAcceptRichText(false);
  setAccessibleName(tr("Ввод сообщения"));
  setAccessibleDescription(
      tr("Текст сообщения выбранному собеседнику. Enter отправляет, Shift+Enter начинает новую строку"));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab leaves the field for keyboard users, which is why keyPressEvent has to insert a tab for
  // Ctrl+Tab by hand.
  setTabChangesFocus(true);
}

void InputEdit::keyPressEvent(QKeyEvent* event) {
  // Return is the main key, Enter the one on the number pad.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Tested before the plain Enter below, which would otherwise take Shift+Enter as a request to
  // send. Inserting "\n" starts a new text block, where QTextEdit's own handling would put in a
  // line separator character.
  if (enter && event->modifiers().testFlag(Qt::ShiftModifier)) {
    textCursor().insertText(QStringLiteral("\n"));
    return;
  }
  if (enter) {
    emit sendRequested();
    return;
  }
  // Only a bare Up in a wholly empty input recalls. A single space counts as text, and Up with
  // Shift moves or selects as usual.
  if (event->key() == Qt::Key_Up && event->modifiers() == Qt::NoModifier && document()->isEmpty()) {
    emit recallRequested();
    return;
  }
  if (event->key() == Qt::Key_Tab && event->modifiers().testFlag(Qt::ControlModifier)) {
    textCursor().insertText(QStringLiteral("\t"));
    return;
  }
  QTextEdit::keyPressEvent(event);
}

ConversationPane::ConversationPane(const QFont& textFont, QWidget* parent) : QFrame(parent) {
  // Emoji in colour wherever the text faces lack them.
  const QFont font = EmojiPicker::withEmojiFallback(textFont);
  setObjectName(QStringLiteral("Panel2"));
  auto* panes = new QVBoxLayout(this);
  panes->setContentsMargins(1, 1, 1, 1);
  panes->setSpacing(0);
  m_transcript = new TranscriptView(this);
  m_transcript->setObjectName(QStringLiteral("RichEdit1"));
  m_transcript->setReadOnly(true);
  m_transcript->setFont(font);
  m_transcript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Has to follow setReadOnly, which sets these flags itself and would undo the choice. Selecting
  // by keyboard lets the transcript be read and copied without a mouse.
  m_transcript->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_transcript->setAccessibleName(tr("Переписка"));
  m_transcript->setAccessibleDescription(tr("Сообщения с собеседниками, новые внизу"));
  m_input = new InputEdit(this);
  m_input->setFont(font);
  for (QWidget* pane : {static_cast<QWidget*>(m_transcript), static_cast<QWidget*>(m_input)}) {
    // As the splitter's children cannot collapse, this keeps both panes usable however far the
    // handle is dragged.
    pane->setMinimumSize(160, 60);
    pane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  // Makes a line that starts hidden and takes no room until it has something to say. Plain text
  // format matters because contacts' names are shown in it: a name such as "<b>x</b>" appears as
  // typed.
  auto line = [this](const char* name, const QString& accessible) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(4, 1, 4, 1);
    label->setAccessibleName(accessible);
    label->hide();
    return label;
  };
  m_typing = line("TypingLine", tr("Кто печатает"));
  m_inputNote = line("InputNote", tr("Предупреждение о вводе"));
  // A copy is changed and set back, so the other colours of the label stay as they were.
  QPalette warning = m_inputNote->palette();
  warning.setColor(QPalette::WindowText, QColor(0xa0, 0x30, 0x00));
  m_inputNote->setPalette(warning);

  m_messageBar = new MessageBar(this);
  panes->addWidget(m_messageBar);
  m_authorizationBar = new AuthorizationBar(this);
  panes->addWidget(m_authorizationBar);
  auto* top = new QWidget(this);
  auto* topColumn = new QVBoxLayout(top);
  topColumn->setContentsMargins(0, 0, 0, 0);
  topColumn->setSpacing(0);
  m_searchBar = new ConversationSearchBar(m_transcript, top);
  topColumn->addWidget(m_searchBar);
  topColumn->addWidget(m_transcript, 1);
  topColumn->addWidget(m_typing);
  auto* bottom = new QWidget(this);
  auto* bottomColumn = new QVBoxLayout(bottom);
  bottomColumn->setContentsMargins(0, 0, 0, 0);
  bottomColumn->setSpacing(0);
  new EmojiHighlighter(m_transcript->document());
  new EmojiHighlighter(m_input->document());
  m_emojiButton = new EmojiButton(m_input, bottom);
  auto* inputRow = new QHBoxLayout;
  inputRow->setSpacing(0);
  inputRow->addWidget(m_input, 1);
  // Keeps the button at the upper edge when the input grows taller.
  inputRow->addWidget(m_emojiButton, 0, Qt::AlignTop);
  bottomColumn->addLayout(inputRow, 1);
  bottomColumn->addWidget(m_inputNote);
  m_splitter = new QSplitter(Qt::Vertical, this);
  m_splitter->setObjectName(QStringLiteral("ConversationSplitter"));
  m_splitter->setChildrenCollapsible(false);
  m_splitter->addWidget(top);
  m_splitter->addWidget(bottom);
  // The transcript gets the room; the input about a quarter of the height.
  m_splitter->setStretchFactor(0, 3);
  m_splitter->setStretchFactor(1, 1);
  // Gives the first division, 3 to 1; the stretch factors above share out the height on later
  // resizes.
  m_splitter->setSizes({300, 100});
  panes->addWidget(m_splitter, 1);
  setTabOrder(m_transcript, m_input);
  auto* find = new QShortcut(QKeySequence::Find, this, [this] { m_searchBar->open(); });
  // Ctrl+F works while the focus is in the pane or a widget inside it, and stays free for the rest
  // of the window.
  find->setContext(Qt::WidgetWithChildrenShortcut);
}

void ConversationPane::showTyping(const QString& names) {
  // The text is cleared along with hiding, so no old name is left in the label.
  m_typing->setText(names.isEmpty() ? QString() : tr("%1 печатает…").arg(names));
  m_typing->setVisible(!names.isEmpty());
}

void ConversationPane::showInputNote(const QString& text) {
  m_inputNote->setText(text);
  m_inputNote->setVisible(!text.isEmpty());
}
