// A typed message on its way out: what a code-page-1251 session loses, and a message longer than the
// server takes sent in parts.
#include "app/outgoing_text.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/conversation_pane.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

// The texts of the messages (not typing notices) the server got after the sign-in's two packets.
std::vector<std::string> sentMessages(LoopbackServer& server, size_t expected) {
  std::vector<std::string> texts;
  pumpUntil([&] {
    texts.clear();
    for (const ReceivedPacket& p : server.waitForPackets(2, 0, 0))
      if (const auto message = p.as<protocol::Message>(); message && message->flags == 0)
        texts.push_back(message->text);
    return texts.size() >= expected;
  });
  return texts;
}

}  // namespace

TEST(OutgoingText, CharactersCodePage1251Lacks) {
  const struct {
    QString typed, lost, sent;
  } rows[] = {
      {QStringLiteral("Привет, мир! №5 «да» — €"), QString(), QStringLiteral("Привет, мир! №5 «да» — €")},
      {QStringLiteral("ок 😀 ✓ 😀 漢"), QStringLiteral("😀 ✓ 漢"), QStringLiteral("ок ? ? ? ?")},
      {QString(), QString(), QString()},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outgoing::charactersLostInCp1251(row.typed), row.lost) << row.typed.toStdString();
    EXPECT_EQ(outgoing::asSentInCp1251(row.typed), row.sent) << row.typed.toStdString();
  }
}

TEST(OutgoingText, LongTextsSplitAtLineBreaksThenSpaces) {
  const QString emoji = QStringLiteral("😀");
  const struct {
    const char* name;
    QString text;
    qsizetype max;
    QStringList parts;
  } rows[] = {
      {"fits", QStringLiteral("one two"), 7, {QStringLiteral("one two")}},
      {"line break first", QStringLiteral("ab cd\nef gh"), 8, {QStringLiteral("ab cd"), QStringLiteral("ef gh")}},
      {"else a space", QStringLiteral("abc def ghi"), 8, {QStringLiteral("abc def"), QStringLiteral("ghi")}},
      {"no break: cut",
       QStringLiteral("abcdefghij"),
       4,
       {QStringLiteral("abcd"), QStringLiteral("efgh"), QStringLiteral("ij")}},
      {"never inside a pair",
       QStringLiteral("ab") + emoji + QStringLiteral("cd"),
       3,
       {QStringLiteral("ab"), emoji + QStringLiteral("c"), QStringLiteral("d")}},
  };
  for (const auto& row : rows) {
    const QStringList parts = outgoing::splitIntoParts(row.text, row.max);
    EXPECT_EQ(parts, row.parts) << row.name;
    for (const QString& part : parts) EXPECT_LE(part.size(), row.max) << row.name;
  }
}

// Mend: on a 1.13 session the input says which characters will not arrive, and the own copy in
// the conversation shows what was actually sent.
TEST_F(AppTest, CharactersThatCannotGoAreMarkedAndTheOwnCopyShowsWhatWent) {
  LoopbackServer server;
  makeSignedInForm(server);
  chooseInList(*m_form, QStringLiteral("bob@host.test"));
  QLabel* note = m_form->conversationPane()->inputNote();
  m_form->conversationPane()->inputEdit()->setPlainText(QStringLiteral("да 😀 ✓"));
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->text(), QStringLiteral("Эти символы не дойдут: 😀 ✓"));
  m_form->conversationController().sendInput();
  EXPECT_TRUE(note->isHidden());
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->toPlainText().endsWith(QStringLiteral("  да ? ?")))
      << m_form->conversationPane()->transcriptView()->toPlainText().toStdString();
  EXPECT_EQ(sentMessages(server, 1), std::vector<std::string>{"\xE4\xE0 ? ?"});
}

// Mend: a message past what the server takes is announced in the input and, when the user agrees,
// goes in parts; refused, nothing goes and the text stays.
TEST_F(AppTest, LongMessageGoesInPartsWhenTheUserAgrees) {
  LoopbackServer server;
  makeSignedInForm(server);
  chooseInList(*m_form, QStringLiteral("bob@host.test"));
  const QString line = QString(2999, QLatin1Char('a'));
  const QString typed = line + QLatin1Char('\n') + line + QLatin1Char('\n') + QStringLiteral("end");
  m_form->conversationPane()->inputEdit()->setPlainText(typed);
  EXPECT_TRUE(m_form->conversationPane()->inputNote()->text().contains(QStringLiteral("частями")));

  m_dialogs.confirmAnswer = false;
  m_form->conversationController().sendInput();
  ASSERT_EQ(m_dialogs.questions.size(), 1);
  EXPECT_TRUE(m_dialogs.questions[0].contains(QStringLiteral("(2)"))) << m_dialogs.questions[0].toStdString();
  EXPECT_EQ(m_form->conversationPane()->inputEdit()->toPlainText(), typed);

  m_dialogs.confirmAnswer = true;
  m_form->conversationController().sendInput();
  const std::string wireLine(2999, 'a');
  EXPECT_EQ(sentMessages(server, 2), (std::vector<std::string>{wireLine, wireLine + "\r\nend"}));
  EXPECT_TRUE(m_form->conversationPane()->inputEdit()->toPlainText().isEmpty());
}
