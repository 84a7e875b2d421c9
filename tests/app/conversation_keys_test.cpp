// The input pane and the keyboard: Enter sends only what can go out and otherwise keeps the text
// and says why, Shift+Enter and Ctrl+Tab type, Tab moves on, the menus answer to the keyboard and
// Escape closes the About box; and the conversation pane keeps the user's place and selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>

#include "app/about_box.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(target, &event);
}

void pressEnter(QWidget* target, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  press(target, Qt::Key_Return, modifiers, QStringLiteral("\r"));
}

int messagesSent(LoopbackServer& server) {
  int count = 0;
  for (const ReceivedPacket& p : server.waitForPackets(0, 0, 0))
    if (const auto message = p.as<protocol::Message>(); message && message->flags == 0) ++count;
  return count;
}

// Enter on `text` keeps it in the input pane, writes nothing into the conversation, says `notice`
// in the status bar and sends no message.
void expectEnterSendsNothing(MainWindow& form, LoopbackServer& server, const QString& text, const QString& notice) {
  form.conversationPane()->inputEdit()->setPlainText(text);
  pressEnter(form.conversationPane()->inputEdit());
  EXPECT_EQ(form.conversationPane()->inputEdit()->toPlainText(), text);
  EXPECT_TRUE(form.conversationPane()->transcriptView()->document()->isEmpty());
  EXPECT_TRUE(form.mainStatusBar()->panelText(0).startsWith(notice))
      << form.mainStatusBar()->panelText(0).toStdString();
  pumpFor(100);  // a message sent all the same would have reached the server by now
  EXPECT_EQ(messagesSent(server), 0);
}

void showActive(QWidget* window) {
  window->show();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
}

}  // namespace

TEST_F(AppTest, EnterOfflineKeepsTheTextAndSaysSo) {
  makeForm();
  EXPECT_TRUE(m_form->conversationPane()->inputEdit()->placeholderText().contains(QStringLiteral("Нет соединения")));
  m_form->conversationPane()->inputEdit()->setPlainText(QStringLiteral("abc"));
  m_form->conversationPane()->inputEdit()->moveCursor(QTextCursor::End);
  pressEnter(m_form->conversationPane()->inputEdit());
  EXPECT_EQ(m_form->conversationPane()->inputEdit()->toPlainText(), QStringLiteral("abc"));
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->document()->isEmpty());
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).startsWith(QStringLiteral("Нет соединения")));
}

TEST_F(AppTest, EnterBeforeTheSignInKeepsTheTextAndSendsNothing) {
  // Mend: connected but not yet signed in, Enter sends nothing and keeps the text, instead of
  // showing it as written and emptying the pane.
  LoopbackServer server;
  makeConnectedForm(server);
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "", OnLine, clNormal);
  selectShown(*m_form, 0);
  expectEnterSendsNothing(*m_form, server, QStringLiteral("too early"), QStringLiteral("Вход ещё не выполнен"));
  EXPECT_TRUE(m_sound.played.isEmpty());
}

TEST_F(AppTest, EnterWithoutAChosenContactSendsNothing) {
  LoopbackServer server;
  makeConnectedForm(server);
  expectEnterSendsNothing(*m_form, server, QStringLiteral("to nobody"), QStringLiteral("Собеседник не выбран"));
  EXPECT_TRUE(m_sound.played.isEmpty());
}

TEST_F(AppTest, ShiftEnterAndCtrlTabTypeEnterSendsTabMovesOn) {
  LoopbackServer server;
  makeSignedInForm(server);
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "", OnLine, clNormal);
  selectShown(*m_form, 0);
  showActive(m_form.get());
  m_form->conversationPane()->inputEdit()->setFocus();
  m_form->conversationPane()->inputEdit()->insertPlainText(QStringLiteral("one"));
  pressEnter(m_form->conversationPane()->inputEdit(), Qt::ShiftModifier);
  m_form->conversationPane()->inputEdit()->insertPlainText(QStringLiteral("two"));
  press(m_form->conversationPane()->inputEdit(), Qt::Key_Tab, Qt::ControlModifier);
  m_form->conversationPane()->inputEdit()->insertPlainText(QStringLiteral("three"));
  EXPECT_EQ(m_form->conversationPane()->inputEdit()->toPlainText(), QStringLiteral("one\ntwo\tthree"));
  pressEnter(m_form->conversationPane()->inputEdit());
  EXPECT_TRUE(m_form->conversationPane()->inputEdit()->toPlainText().isEmpty());
  ASSERT_TRUE(pumpUntil([&] { return messagesSent(server) == 1; }));
  for (const ReceivedPacket& p : server.waitForPackets(0, 0, 0))
    if (const auto message = p.as<protocol::Message>(); message && message->flags == 0) {
      EXPECT_EQ(message->to, "bob@host.test");
      EXPECT_EQ(message->text, "one\r\ntwo\tthree");
    }

  // Tab leaves the input pane for the contact list.
  press(m_form->conversationPane()->inputEdit(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), m_form->contacts().listView());
}

TEST_F(AppTest, MenusAnswerTheKeyboard) {
  makeForm();
  EXPECT_EQ(apptest::menuAction(*m_form, "N2")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  showActive(m_form.get());
  press(m_form->conversationPane()->inputEdit(), Qt::Key_F10);
  QMenu* file = apptest::menuAction(*m_form, "N1")->menu();
  ASSERT_TRUE(pumpUntil([&] { return file->isVisible(); }));
  file->hide();

  AboutBox about(makeSettings({}), m_dialogs, m_form.get());
  about.show();
  ASSERT_TRUE(pumpUntil([&] { return about.isVisible(); }));
  press(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.isVisible());
}

TEST_F(AppTest, NewMessagesKeepTheReadingPlaceAndTheSelection) {
  makeForm();
  showActive(m_form.get());
  QScrollBar* bar = m_form->conversationPane()->transcriptView()->verticalScrollBar();
  // The view catches up with new messages at the next turn of the event loop.
  const auto settled = [&] { return pumpUntil([&] { return !m_form->conversation().settling(); }); };
  for (int i = 0; i < 60; ++i)
    m_form->kestrix().OnMessage(nullptr, i, "bob@host.test", "line " + std::to_string(i), false);
  ASSERT_TRUE(settled());
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());  // at the end, new ones are followed

  // Scrolled up: the text being read stays in view while messages come.
  bar->setValue(bar->maximum() / 3);
  const QString reading = m_form->conversationPane()->transcriptView()->cursorForPosition(QPoint(0, 0)).block().text();
  for (int i = 0; i < 5; ++i) m_form->kestrix().OnMessage(nullptr, 100 + i, "bob@host.test", "more", false);
  ASSERT_TRUE(settled());
  EXPECT_EQ(m_form->conversationPane()->transcriptView()->cursorForPosition(QPoint(0, 0)).block().text(), reading);
  EXPECT_LT(bar->value(), bar->maximum());

  // A selection survives a new message, and at the end the view still follows.
  QTextCursor selection(m_form->conversationPane()->transcriptView()->document()->findBlockByNumber(3));
  selection.select(QTextCursor::BlockUnderCursor);
  m_form->conversationPane()->transcriptView()->setTextCursor(selection);
  const QString selected = m_form->conversationPane()->transcriptView()->textCursor().selectedText();
  bar->setValue(bar->maximum());
  m_form->kestrix().OnMessage(nullptr, 200, "bob@host.test", "last", false);
  ASSERT_TRUE(settled());
  EXPECT_EQ(m_form->conversationPane()->transcriptView()->textCursor().selectedText(), selected);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(Transcript, ReadingPlaceStaysWhenTheOldestMessagesMakeRoom) {
  TranscriptView edit;
  edit.resize(300, 120);
  Transcript pane(&edit, 1500);
  edit.show();
  const QString text = QStringLiteral("twenty-five characters..");
  for (int i = 0; i < 40; ++i) pane.appendMessage(Qt::AlignLeft, Qt::red, QStringLiteral("h%1").arg(i), text);
  ASSERT_TRUE(pumpUntil([&] { return !pane.settling(); }));
  QScrollBar* bar = edit.verticalScrollBar();
  bar->setValue(bar->maximum() * 3 / 4);
  const QString reading = edit.cursorForPosition(QPoint(0, 0)).block().text();
  const int before = edit.document()->blockCount();
  for (int i = 0; i < 20; ++i) pane.appendMessage(Qt::AlignLeft, Qt::red, QStringLiteral("n%1").arg(i), text);
  ASSERT_LT(edit.document()->blockCount(), before + 40);  // the oldest made room
  ASSERT_TRUE(pumpUntil([&] { return !pane.settling(); }));
  EXPECT_EQ(edit.cursorForPosition(QPoint(0, 0)).block().text(), reading);
}
