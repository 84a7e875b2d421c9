// MessageBar: a notice above the conversation that matters until it no longer holds or the user
// closes it (a lost connection, a sign-in somewhere else). Shown whole, wrapped, in plain text.
#pragma once

#include <QFrame>

class QLabel;
class QToolButton;

class MessageBar : public QFrame {
  Q_OBJECT

 public:
  explicit MessageBar(QWidget* parent = nullptr);

  void showMessage(const QString& text);
  // Hides the bar; nothing to say any more.
  void dismiss();
  QString text() const;
  QToolButton* closeButton() const { return m_close; }

 private:
  QLabel* m_text;
  QToolButton* m_close;
};
