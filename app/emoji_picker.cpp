/*
 * Builds a popup of emoji buttons from a fixed table and puts the picked one into a text edit. A
 * click on an emoji, or Return turned into a click by the event filter, hides the popup and emits
 * chosen, which EmojiButton answers by inserting the text. The buttons of all groups stand in one
 * flat list, and the arrow keys move through that list by index.
 */
#include "app/emoji_picker.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// An emoji may be several code points, such as a sign with variation selector 16, so the tables
// are cut at spaces and not by character.
QStringList split(const QString& emoji) { return emoji.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

}  // namespace

const QList<EmojiGroup>& EmojiPicker::groups() {
  // Built once, on the first call: a translator has to be installed before it for the group names
  // to be translated.
  static const QList<EmojiGroup> all{
      {QObject::tr("Лица"), split(QStringLiteral("😀 😃 😄 😁 😆 😅 😂 🤣 😊 😇 🙂 😉 😍 😘 😋 😜 🤔 😐 😏 😒 😔 😢 "
                                                 "😭 "
                                                 "😡"))},
      {QObject::tr("Жесты"), split(QStringLiteral("👍 👎 👌 ✌️ 🤞 👏 🙌 🙏 💪 👋 🤝 ✋"))},
      {QObject::tr("Сердца"), split(QStringLiteral("❤️ 🧡 💛 💚 💙 💜 🖤 💔"))},
      {QObject::tr("Разное"),
       split(QStringLiteral("🎉 🎁 🌹 ☀️ 🌧️ ⭐ 🔥 ☕ 🍺 🍰 ⚽ 🚗 ✅ ❌ ❓ ⏰"))},
  };
  return all;
}

QFont EmojiPicker::withEmojiFallback(QFont font) {
  QStringList families = font.families();
  // An empty family list must first take the font's own family, or the emoji font would be the
  // only one named and would come first for letters too.
  if (families.isEmpty()) families << font.family();
  if (!families.contains(QStringLiteral("Noto Color Emoji"))) families << QStringLiteral("Noto Color Emoji");
  font.setFamilies(families);
  return font;
}

QFont EmojiPicker::emojiFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
  font.setPixelSize(pixelSize);
  return font;
}

EmojiPicker::EmojiPicker(QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("EmojiPicker"));
  setFrameShape(QFrame::StyledPanel);
  setAccessibleName(tr("Смайлики"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(2);
  const QFont face = emojiFont(20);
  for (const EmojiGroup& group : groups()) {
    auto* heading = new QLabel(group.name, this);
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    for (qsizetype i = 0; i < group.emoji.size(); ++i) {
      const QString emoji = group.emoji[i];
      auto* button = new QToolButton(this);
      button->setText(emoji);
      button->setFont(face);
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::StrongFocus);
      button->setAccessibleName(emoji);
      button->setFixedSize(32, 32);
      // The filter sees a key before the button does, so the arrows follow moveFocus() and not
      // Qt's own focus rules.
      button->installEventFilter(this);
      connect(button, &QToolButton::clicked, this, [this, emoji] {
        // Hidden first, so the popup is out of the way when the receiver of chosen moves the focus
        // to its text.
        hide();
        emit chosen(emoji);
      });
      // With 8 columns the tenth emoji (i = 9) lands in row 1, column 1.
      grid->addWidget(button, static_cast<int>(i / kColumns), static_cast<int>(i % kColumns));
      m_buttons << button;
    }
    column->addLayout(grid);
  }
}

void EmojiPicker::popUpBelow(QWidget* anchor) {
  // The position below is computed from the popup's size, which must match its layout before the
  // first show. Either way the right edges of popup and anchor line up.
  adjustSize();
  // Above the anchor (it stands at the window's foot), below it where the screen has no room.
  QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - width(), -height()));
  const QScreen* screen = anchor->screen();
  // A popup 300 pixels high over an anchor 200 below the top of the free area would begin 100
  // above it, so it opens downwards instead.
  if (screen && at.y() < screen->availableGeometry().top())
    at = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height()));
  move(at);
  show();
  if (!m_buttons.isEmpty()) m_buttons.front()->setFocus(Qt::PopupFocusReason);
}

bool EmojiPicker::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  const int index = static_cast<int>(m_buttons.indexOf(static_cast<QToolButton*>(watched)));
  if (index < 0) return QFrame::eventFilter(watched, event);
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Left: moveFocus(index, -1); return true;
    case Qt::Key_Right: moveFocus(index, 1); return true;
    case Qt::Key_Up: moveFocus(index, -kColumns); return true;
    case Qt::Key_Down: moveFocus(index, kColumns); return true;
    // Return and Enter take the same path as a mouse click; Space reaches the button through the
    // default branch.
    case Qt::Key_Return:
    case Qt::Key_Enter: m_buttons[index]->click(); return true;
    default: return QFrame::eventFilter(watched, event);
  }
}

void EmojiPicker::moveFocus(int from, int step) {
  // Steps beyond either end stop there: Up from index 3 gives -5, which becomes 0, the first
  // emoji.
  const int to = std::clamp(from + step, 0, static_cast<int>(m_buttons.size()) - 1);
  m_buttons[to]->setFocus(Qt::OtherFocusReason);
}

// The picker is a child of this button and dies with it; the target is only pointed to and must
// outlive any insertion.
EmojiButton::EmojiButton(QTextEdit* target, QWidget* parent)
    : QToolButton(parent), m_target(target), m_picker(new EmojiPicker(this)) {
  setObjectName(QStringLiteral("EmojiButton"));
  setText(QStringLiteral("😀"));
  setFont(EmojiPicker::emojiFont(18));
  setAutoRaise(true);
  setToolTip(tr("Смайлики (Ctrl+E)"));
  setAccessibleName(tr("Смайлики"));
  setAccessibleDescription(tr("Открывает таблицу смайликов; выбранный встаёт в текст у курсора"));
  connect(this, &QToolButton::clicked, this, &EmojiButton::openPicker);
  connect(m_picker, &EmojiPicker::chosen, this, &EmojiButton::insert);
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), target, [this] { openPicker(); });
  // Limits Ctrl+E to the moments when the target itself has the focus.
  shortcut->setContext(Qt::WidgetShortcut);
}

void EmojiButton::openPicker() { m_picker->popUpBelow(this); }

void EmojiButton::insert(const QString& emoji) {
  m_target->setFocus(Qt::OtherFocusReason);
  // Goes in at the cursor and replaces the selection, if there is one.
  m_target->insertPlainText(emoji);
}
