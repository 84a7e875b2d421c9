// The window's conversations in the account's history: one per contact, kept across a restart,
// with a draft per contact and each outgoing message's delivery state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <memory>

#include "app/history_texts.h"
#include "app/transcript_menu.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;
using history::DeliveryState;

namespace {

// Signing in with the same address in each window is what lets a second window find the history
// the first one left. A test that needs another option appends it to this list.
const QStringList kAccount{QStringLiteral("--mail"), QStringLiteral("user@example.com")};

// A packet as the server sends it for a message from a contact. The tests number their messages
// from 1 upwards.
Bytes incomingMessage(uint32_t id, const std::string& from, const std::string& text) {
  return packetOf(protocol::MessageAck{id, 0, from, text, " ", {}});
}

// Reads the window as the user sees it. The transcript comes back as plain text, so day
// separators, delivery states and notes can be searched and counted along with the messages
// themselves.
class ConversationHistoryTest : public AppTest {
 protected:
  QString shown() const { return m_form->conversationPane()->transcriptView()->toPlainText(); }
  QString typed() const { return m_form->conversationPane()->inputEdit()->toPlainText(); }

  // Sends text to the chosen contact; returns the message's sequence (typing notices go out too).
  uint32_t send(LoopbackServer& server, const QString& text) {
    // Asking for zero packets takes what has arrived so far. The count marks where the search
    // below starts, so an earlier message is not mistaken for this one.
    const size_t before = server.waitForPackets(0, 0, 0).size();
    m_form->conversationPane()->inputEdit()->setPlainText(text);
    m_form->conversationController().sendInput();
    uint32_t sequence = 0;
    // EXPECT rather than ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. If no message arrives, the test is marked failed and the sequence returned is 0.
    EXPECT_TRUE(pumpUntil([&] {
      const std::vector<ReceivedPacket> packets = server.waitForPackets(0, 0, 0);
      for (size_t i = before; i < packets.size(); ++i) {
        const ReceivedPacket& p = packets[i];
        // The length check comes before the next line reads the first bytes of the payload.
        if (p.header.MsgType != mrim::MRIM_CS_MESSAGE || p.payload.size() < 4) continue;
        // The flags open the payload with the low byte first: bytes 00 04 give 0x0400. Two bytes
        // are enough for the typing notice bit, and a packet that has it is passed over.
        if ((p.payload[0] | p.payload[1] << 8) & mrim::MESSAGE_FLAG_NOTIFY) continue;
        // The server's later status refers to the message by this number.
        sequence = p.header.Seq;
        return true;
      }
      return false;
    }));
    return sequence;
  }
};

// The inner block is the first run of the program, the rest the second. Between them nothing but
// the stored data carries over: the second server sends no messages, so every text shown then was
// read back.
TEST_F(ConversationHistoryTest, EachContactHasItsOwnConversationAndDraftKeptAcrossARestart) {
  {
    LoopbackServer server;
    makeSignedInForm(server, kAccount);
    server.send(incomingMessage(1, "bob@mail.ru", "hello from bob"));
    server.send(incomingMessage(2, "carol@mail.ru", "hello from carol"));
    // Both messages travel over one connection in order, so once carol's is counted, bob's has
    // been handled too.
    ASSERT_TRUE(pumpUntil([&] { return m_form->contacts().model().unread(QStringLiteral("carol@mail.ru")) == 1; }));
    // The first message opened bob's conversation; carol's waits as unread.
    EXPECT_EQ(m_form->recipient(), QStringLiteral("bob@mail.ru"));
    EXPECT_TRUE(shown().contains(QStringLiteral("hello from bob")));
    EXPECT_FALSE(shown().contains(QStringLiteral("hello from carol")));

    m_form->showContact(QStringLiteral("carol@mail.ru"));
    EXPECT_TRUE(shown().contains(QStringLiteral("hello from carol")));
    EXPECT_FALSE(shown().contains(QStringLiteral("hello from bob")));
    EXPECT_TRUE(shown().startsWith(app::daySeparatorText(QDate::currentDate(), QDate::currentDate())));
    m_form->conversationPane()->inputEdit()->setPlainText(QStringLiteral("half written"));
    m_form->showContact(QStringLiteral("bob@mail.ru"));
    // Bob's input is empty: the draft stays with carol and does not follow the user to the next
    // conversation.
    EXPECT_EQ(typed(), QString());
    m_form->showContact(QStringLiteral("carol@mail.ru"));
    EXPECT_EQ(typed(), QStringLiteral("half written"));
    // Bob is on screen when the window closes, so carol's draft is not in the input then. The
    // second run can show it only if it was stored for her.
    m_form->showContact(QStringLiteral("bob@mail.ru"));
    m_form.reset();
  }
  LoopbackServer server;
  makeSignedInForm(server, kAccount);
  m_form->showContact(QStringLiteral("bob@mail.ru"));
  EXPECT_TRUE(shown().contains(QStringLiteral("hello from bob")));
  EXPECT_FALSE(shown().contains(QStringLiteral("hello from carol")));
  m_form->showContact(QStringLiteral("carol@mail.ru"));
  EXPECT_TRUE(shown().contains(QStringLiteral("hello from carol")));
  EXPECT_EQ(typed(), QStringLiteral("half written"));
}

// Three messages end in three different states: the first is accepted, the second refused, the
// third left unanswered until the connection closes. Each state is checked in the transcript and
// then in the history.
TEST_F(ConversationHistoryTest, OutgoingMessagesShowTheirDeliveryStateAndUpRecallsTheLastOne) {
  LoopbackServer server;
  makeSignedInForm(server, kAccount);
  m_form->showContact(QStringLiteral("bob@mail.ru"));
  const uint32_t delivered = send(server, QStringLiteral("first"));
  const uint32_t refused = send(server, QStringLiteral("second"));
  send(server, QStringLiteral("third"));
  const QString sending = app::deliveryStateText(DeliveryState::Sending, 0);
  EXPECT_EQ(shown().count(sending), 3);

  // Each status carries the sequence of the message it answers. The third message's sequence is
  // not kept above, because no answer is sent for it.
  server.send(packetOf(protocol::MessageStatus{0}, delivered));
  server.send(packetOf(protocol::MessageStatus{0x8001}, refused));
  const QString deliveredText = app::deliveryStateText(DeliveryState::Delivered, 0);
  const QString refusedText = app::deliveryStateText(DeliveryState::Refused, 0x8001);
  // Both answers must be taken in before the connection is closed, so that the third message is
  // the one still waiting at that point.
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(refusedText) && shown().contains(deliveredText); }));
  // The third has no status when the connection ends: it never will.
  server.close();
  const QString notSent = app::deliveryStateText(DeliveryState::NotSent, 0);
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(notSent); }));
  EXPECT_EQ(shown().count(sending), 0);
  // The page runs from oldest to newest, so the indexes follow the order of sending.
  const QList<history::Message> kept = m_form->history().lastPage(QStringLiteral("bob@mail.ru"));
  ASSERT_EQ(kept.size(), 3);
  EXPECT_EQ(kept[0].state, DeliveryState::Delivered);
  EXPECT_EQ(kept[1].state, DeliveryState::Refused);
  EXPECT_EQ(kept[1].refusalCode, 0x8001u);
  EXPECT_EQ(kept[2].state, DeliveryState::NotSent);

  // The last message is recalled although it was not sent: the order of sending decides, not the
  // delivery state.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(m_form->conversationPane()->inputEdit(), &up);
  EXPECT_EQ(typed(), QStringLiteral("third"));
}

// Three windows in turn: the first collects the unread messages, the second finds the count and
// opens the conversation, the third shows that the reading was kept as well.
TEST_F(ConversationHistoryTest, UnreadCountsComeBackAfterARestartUntilTheConversationIsOpened) {
  {
    LoopbackServer server;
    makeSignedInForm(server, kAccount);
    server.send(incomingMessage(1, "bob@mail.ru", "one"));  // opens bob's conversation
    server.send(incomingMessage(2, "bob@mail.ru", "two"));
    server.send(incomingMessage(3, "carol@mail.ru", "three"));
    server.send(incomingMessage(4, "carol@mail.ru", "four"));
    ASSERT_TRUE(pumpUntil([&] { return m_form->contacts().model().unread(QStringLiteral("carol@mail.ru")) == 2; }));
    pumpFor(20);
    m_form.reset();
  }
  LoopbackServer server;
  makeSignedInForm(server, kAccount);
  // This server has sent no messages, so the 2 can come only from the history.
  EXPECT_EQ(m_form->contacts().model().unread(QStringLiteral("carol@mail.ru")), 2);
  // Bob's came while his conversation was shown: read.
  EXPECT_EQ(m_form->contacts().model().unread(QStringLiteral("bob@mail.ru")), 0);
  m_form->showContact(QStringLiteral("carol@mail.ru"));
  EXPECT_EQ(m_form->contacts().model().unread(QStringLiteral("carol@mail.ru")), 0);
  // The window is closed before the next one opens, so the third starts from what the second left
  // behind.
  m_form.reset();
  LoopbackServer again;
  makeSignedInForm(again, kAccount);
  EXPECT_EQ(m_form->contacts().model().unread(QStringLiteral("carol@mail.ru")), 0);
}

TEST_F(ConversationHistoryTest, AMessageNotSentOffersToBeSentAgainEvenAfterARestart) {
  {
    LoopbackServer server;
    makeSignedInForm(server, kAccount);
    m_form->showContact(QStringLiteral("bob@mail.ru"));
    const uint32_t delivered = send(server, QStringLiteral("arrived"));
    server.send(packetOf(protocol::MessageStatus{0}, delivered));
    ASSERT_TRUE(pumpUntil([&] { return shown().contains(app::deliveryStateText(DeliveryState::Delivered, 0)); }));
    send(server, QStringLiteral("lost on the way"));
    server.close();
    ASSERT_TRUE(pumpUntil([&] { return shown().contains(app::deliveryStateText(DeliveryState::NotSent, 0)); }));
    m_form.reset();
  }
  LoopbackServer server;
  makeSignedInForm(server, kAccount);
  m_form->showContact(QStringLiteral("bob@mail.ru"));
  const QList<history::Message> kept = m_form->history().lastPage(QStringLiteral("bob@mail.ru"));
  ASSERT_EQ(kept.size(), 2);
  // Opens the transcript's menu on a message. The message's id leads to its tagged block, and the
  // point is taken from the block after it. The caller owns the menu.
  const auto menuOn = [&](qint64 id) {
    const QTextBlock block = m_form->conversation().taggedBlock(id);
    const QPoint at = m_form->conversationPane()->transcriptView()->cursorRect(QTextCursor(block.next())).center();
    return std::unique_ptr<QMenu>(m_form->transcriptMenu().menuAt(at));
  };
  EXPECT_EQ(menuOn(kept[0].id)->findChild<QAction*>(QStringLiteral("ResendItem")), nullptr);
  // The menu is held in a variable because the action found in it belongs to it and must live
  // until it is triggered.
  const std::unique_ptr<QMenu> menu = menuOn(kept[1].id);
  QAction* resend = menu->findChild<QAction*>(QStringLiteral("ResendItem"));
  ASSERT_NE(resend, nullptr);
  EXPECT_EQ(resend->text(), QStringLiteral("Отправить снова"));
  const size_t before = server.waitForPackets(0, 0, 0).size();
  resend->trigger();
  ASSERT_TRUE(pumpUntil([&] {
    const std::vector<ReceivedPacket> packets = server.waitForPackets(0, 0, 0);
    for (size_t i = before; i < packets.size(); ++i) {
      // The text is plain ASCII, so it can be looked for in the raw bytes without decoding the
      // packet. Matching the text also keeps typing notices from counting.
      const std::string payload(packets[i].payload.begin(), packets[i].payload.end());
      if (packets[i].header.MsgType == mrim::MRIM_CS_MESSAGE && payload.find("lost on the way") != std::string::npos)
        return true;
    }
    return false;
  }));
  // One message is on its way again; the delivered one has not gone back to sending.
  EXPECT_EQ(shown().count(app::deliveryStateText(DeliveryState::Sending, 0)), 1);
}

TEST_F(ConversationHistoryTest, NoHistoryKeepsNothing) {
  LoopbackServer server;
  makeSignedInForm(server, kAccount + QStringList{QStringLiteral("--no-history")});
  EXPECT_FALSE(m_form->history().isKept());
  server.send(incomingMessage(1, "bob@mail.ru", "hello from bob"));
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("hello from bob")); }));
  // The window is closed before the check, so that anything written on closing would be found too.
  m_form.reset();
  EXPECT_FALSE(QFile::exists(m_dataDir.path() + QStringLiteral("/Kestrix")));
}

TEST_F(ConversationHistoryTest, AContactLeftOutOfTheHistoryIsShownButNotKeptAndTheChoiceIsRemembered) {
  const QString bob = QStringLiteral("bob@mail.ru");
  const QString note = app::notKeptNoteText();
  // Flips the menu item that leaves bob out of the history and checks it on both sides. The item
  // is checked while he is left out: leaveOut(true) expects it unchecked before and checked after,
  // leaveOut(false) the reverse. He is put in the list first, since the item acts on the selected
  // contact.
  const auto leaveOut = [&](bool notKept) {
    m_form->kestrix().OnContact(nullptr, 0, "bob@mail.ru", "", OnLine, clNormal);
    selectShown(*m_form, 0);
    ASSERT_EQ(m_form->contacts().prepareContactMenu(QPoint(), true).address, bob);
    QAction* item = m_form->contacts().keepNoHistoryAction();
    EXPECT_TRUE(item->isEnabled());
    EXPECT_NE(item->isChecked(), notKept);
    item->trigger();
    EXPECT_EQ(item->isChecked(), notKept);
  };
  {
    LoopbackServer server;
    makeSignedInForm(server, kAccount);
    server.send(incomingMessage(1, "bob@mail.ru", "kept before"));
    ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("kept before")); }));
    leaveOut(true);
    EXPECT_EQ(shown().count(note), 1);
    server.send(incomingMessage(2, "bob@mail.ru", "said while shown"));
    send(server, QStringLiteral("answered"));
    ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("said while shown")); }));
    // What comes while another conversation is shown is there on coming back, for this session.
    m_form->showContact(QStringLiteral("carol@mail.ru"));
    // The note belongs to bob's conversation, not to the window.
    EXPECT_EQ(shown().count(note), 0);
    server.send(incomingMessage(3, "bob@mail.ru", "said while away"));
    ASSERT_TRUE(pumpUntil([&] { return m_form->contacts().model().unread(bob) == 1; }));
    m_form->showContact(bob);
    EXPECT_TRUE(shown().contains(QStringLiteral("said while away")));
    EXPECT_TRUE(shown().contains(QStringLiteral("answered")));
    // The conversation was drawn anew on coming back, and the note still stands there once.
    EXPECT_EQ(shown().count(note), 1);
    m_form.reset();
  }
  LoopbackServer server;
  makeSignedInForm(server, kAccount);
  m_form->showContact(bob);
  EXPECT_TRUE(shown().contains(QStringLiteral("kept before")));
  for (const char* notKept : {"said while shown", "answered", "said while away"})
    EXPECT_FALSE(shown().contains(QString::fromUtf8(notKept))) << notKept;
  EXPECT_EQ(shown().count(note), 1);
  // Only "kept before" is stored. The three messages that came or went while he was left out were
  // not.
  EXPECT_EQ(m_form->history().store()->messageCount(bob), 1);

  // The new window finds the item already checked, which shows that the choice outlived the
  // restart.
  leaveOut(false);
  EXPECT_EQ(shown().count(note), 0);
  server.send(incomingMessage(4, "bob@mail.ru", "kept again"));
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("kept again")); }));
  // The count goes from 1 to 2: "kept before" and "kept again". Lifting the choice does not bring
  // the messages in between into the history.
  EXPECT_EQ(m_form->history().store()->messageCount(bob), 2);
}

TEST_F(ConversationHistoryTest, TurningHistoryOffInTheSettingsStopsKeepingMessages) {
  LoopbackServer server;
  makeSignedInForm(server, kAccount);
  ASSERT_TRUE(m_form->history().isKept());
  server.send(incomingMessage(1, "bob@mail.ru", "kept"));
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("kept")); }));
  // A copy of the current settings with one field changed, so that nothing but the history is
  // switched.
  startup::Settings off = m_form->settings();
  off.history = false;
  m_form->sessionView().applyChosenSettings(off, false);
  EXPECT_FALSE(m_form->history().isKept());
  server.send(incomingMessage(2, "bob@mail.ru", "not kept"));
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("not kept")); }));

  startup::Settings on = off;
  on.history = true;
  m_form->sessionView().applyChosenSettings(on, false);
  ASSERT_TRUE(m_form->history().isKept());
  // The 1 is the message from before the switch: turning history off did not delete it, and
  // turning it on again did not add the one that came meanwhile.
  EXPECT_EQ(m_form->history().store()->messageCount(QStringLiteral("bob@mail.ru")), 1);
}

}  // namespace
