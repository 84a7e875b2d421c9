// EmojiPicker: a small popup grid of common emoji in named groups; a click, Enter or Space on one
// emits chosen, the arrow keys move between them and Escape closes. EmojiButton stands beside the
// input pane and opens the picker (also with Ctrl+E); the chosen emoji goes in at the input's cursor.
#pragma once

#include <QFrame>
#include <QList>
#include <QStringList>
#include <QToolButton>

class QTextEdit;

struct EmojiGroup {
  QString name;
  QStringList emoji;
};

class EmojiPicker : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kColumns = 8;

  explicit EmojiPicker(QWidget* parent = nullptr);

  static const QList<EmojiGroup>& groups();
  // The fonts that draw emoji in colour, after the widget's own faces.
  static QFont withEmojiFallback(QFont font);
  // The colour emoji font first, for widgets that show nothing but emoji.
  static QFont emojiFont(int pixelSize);

  const QList<QToolButton*>& buttons() const { return m_buttons; }
  // Shows the grid under `anchor` with the first emoji focused.
  void popUpBelow(QWidget* anchor);

 signals:
  void chosen(const QString& emoji);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void moveFocus(int from, int step);

  QList<QToolButton*> m_buttons;
};

class EmojiButton : public QToolButton {
  Q_OBJECT

 public:
  explicit EmojiButton(QTextEdit* target, QWidget* parent = nullptr);

  EmojiPicker* picker() const { return m_picker; }
  void openPicker();

 private:
  void insert(const QString& emoji);

  QTextEdit* m_target;
  EmojiPicker* m_picker;
};
