// What the conversation side says besides the messages: who is typing, and the message bar for
// notices that matter until a sign-in makes them void.
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "app/conversation_pane.h"
#include "app/message_bar.h"
#include "client/codes.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

Bytes typingNotice(uint32_t id, const char* from) {
  return packetOf(protocol::MessageAck{id, mrim::MESSAGE_FLAG_NOTIFY, from, " ", " ", {}});
}

}  // namespace

// Mend: a peer that repeats its typing notice (as other clients do every few seconds) is shown as
// typing the whole time, in the conversation, until the end-of-typing event.
TEST_F(AppTest, TypingLineHoldsWhileThePeerRepeatsItsNotice) {
  LoopbackServer server;
  makeSignedInForm(server);
  m_form->contacts().model().setNickname(QStringLiteral("bob@host.test"), QStringLiteral("Боб"));
  m_form->kestrix().PrintInterval = 400;
  QLabel* typing = m_form->conversationPane()->typingLine();
  server.send(typingNotice(1, "bob@host.test"));
  ASSERT_TRUE(pumpUntil([&] { return !typing->isHidden(); }));
  EXPECT_EQ(typing->text(), QStringLiteral("Боб печатает…"));
  // Notices every 200 ms for three times the time-out: the line never goes.
  for (uint32_t repeat = 2; repeat < 8; ++repeat) {
    pumpFor(200);
    EXPECT_FALSE(typing->isHidden()) << repeat;
    server.send(typingNotice(repeat, "bob@host.test"));
  }
  m_form->kestrix().OnContactBeginPrint(nullptr, 9, "eve@host.test", "");
  EXPECT_EQ(typing->text(), QStringLiteral("Боб, eve@host.test печатает…"));
  m_form->kestrix().OnContactEndPrint(nullptr, 9, "eve@host.test", "");
  EXPECT_EQ(typing->text(), QStringLiteral("Боб печатает…"));
  // The peer stops: the component's end-of-typing event ends the line.
  ASSERT_TRUE(pumpUntil([&] { return typing->isHidden(); }));
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(2).isEmpty());
}

// Mend: a sign-in clears the errors that no longer hold; a lasting notice stands whole in the
// message bar above the conversation, which the user can also close.
TEST_F(AppTest, SignInClearsLastingNotices) {
  LoopbackServer server;
  makeSignedInForm(server);
  MessageBar* bar = m_form->conversationPane()->messageBar();
  EXPECT_TRUE(bar->isHidden());
  m_form->kestrix().FErrorCode = client::kErrorNotConnected;
  m_form->sessionView().onError();
  EXPECT_FALSE(bar->isHidden());
  EXPECT_TRUE(bar->text().startsWith(QStringLiteral("Ошибка 2: нет соединения"))) << bar->text().toStdString();
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).startsWith(QStringLiteral("Ошибка 2")));
  m_form->sessionView().onSuccesAuthorize();
  EXPECT_TRUE(bar->isHidden());
  EXPECT_FALSE(m_form->mainStatusBar()->panelText(0).startsWith(QStringLiteral("Ошибка")));

  m_form->sessionView().onLogOut();
  EXPECT_TRUE(bar->text().contains(QStringLiteral("вошли в другом месте"))) << bar->text().toStdString();
  bar->closeButton()->click();
  EXPECT_TRUE(bar->isHidden());
}
