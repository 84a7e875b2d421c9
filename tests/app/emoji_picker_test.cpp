// The emoji button beside the input: its grid opens from the keyboard, the arrow keys and Enter
// choose, and the emoji goes in at the input's cursor.
#include "app/emoji_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/conversation_pane.h"
#include "tests/app/app_fixture.h"
#include "tests/support/pump.h"

using namespace apptest;
using testsupport::pumpUntil;

TEST_F(AppTest, EmojiGoesInAtTheCursorFromTheKeyboardOrAClick) {
  makeForm();
  m_form->show();
  QApplication::setActiveWindow(m_form.get());
  ASSERT_TRUE(pumpUntil([&] { return m_form->isActiveWindow(); }));
  EmojiButton* button = m_form->conversationPane()->emojiButton();
  EmojiPicker* picker = button->picker();
  m_form->conversationPane()->inputEdit()->setFocus();
  m_form->conversationPane()->inputEdit()->setPlainText(QStringLiteral("ab"));
  QTextCursor cursor = m_form->conversationPane()->inputEdit()->textCursor();
  // Position 1 is between "a" and "b", so the final text tells an insertion at the cursor from one
  // at the start or the end.
  cursor.setPosition(1);
  m_form->conversationPane()->inputEdit()->setTextCursor(cursor);

  QTest::keyClick(m_form->conversationPane()->inputEdit(), Qt::Key_E, Qt::ControlModifier);
  ASSERT_TRUE(pumpUntil([&] { return picker->isVisible(); }));
  // The next keys go to whichever widget has the focus, so the test waits until the grid has
  // handed it to its first button; a key sent earlier could land in another widget.
  ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == picker->buttons().front(); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QWidget* focused = QApplication::focusWidget();
  // Right moves from index 0 to 1 and Down adds one row of kColumns buttons, which gives 1 +
  // kColumns. The same index is used below in the first group's emoji, so that group's buttons
  // have to come first and in the group's order.
  EXPECT_EQ(focused, picker->buttons()[1 + EmojiPicker::kColumns]);
  QTest::keyClick(focused, Qt::Key_Return);
  const QString keyed = EmojiPicker::groups().front().emoji[1 + EmojiPicker::kColumns];
  EXPECT_FALSE(picker->isVisible());
  EXPECT_EQ(m_form->conversationPane()->inputEdit()->toPlainText(), QStringLiteral("a") + keyed + QStringLiteral("b"));
  EXPECT_EQ(QApplication::focusWidget(), m_form->conversationPane()->inputEdit());

  // A click on the button and on a heart puts it after the first one.
  button->click();
  ASSERT_TRUE(pumpUntil([&] { return picker->isVisible(); }));
  const QString heart = EmojiPicker::groups()[2].emoji.front();
  // The heart is looked up by its text, because its index among all the buttons depends on how
  // many emoji the groups before it hold.
  const auto hearts = std::find_if(picker->buttons().begin(), picker->buttons().end(),
                                   [&](QToolButton* b) { return b->text() == heart; });
  ASSERT_NE(hearts, picker->buttons().end());
  (*hearts)->click();
  EXPECT_EQ(m_form->conversationPane()->inputEdit()->toPlainText(),
            QStringLiteral("a") + keyed + heart + QStringLiteral("b"));
}
