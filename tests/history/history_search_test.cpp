#include "history/search_text.h"
#include "tests/history/history_fixture.h"

namespace {

using history::HistoryStore;
using historytest::HistoryTest;
using historytest::incoming;

const QString kAnn = QStringLiteral("ann@kestrix.test");
const QString kBob = QStringLiteral("bob@kestrix.test");

QStringList texts(const QList<history::Message>& messages) {
  QStringList texts;
  for (const history::Message& m : messages) texts << m.text;
  return texts;
}

TEST_F(HistoryTest, SearchFoldsCyrillicCaseAndYo) {
  HistoryStore& store = open();
  store.storeIncoming(incoming(kAnn, QStringLiteral("Ёлка стоит")), true);
  store.storeIncoming(incoming(kAnn, QStringLiteral("наша елка")), true);
  store.storeIncoming(incoming(kBob, QStringLiteral("ЕЛКА!")), true);
  store.storeIncoming(incoming(kBob, QStringLiteral("ёлочка")), true);
  store.storeIncoming(incoming(kBob, QStringLiteral("Ёжик в тумане")), true);

  const QStringList all = {QStringLiteral("ЕЛКА!"), QStringLiteral("наша елка"), QStringLiteral("Ёлка стоит")};
  for (const char* query : {"елка", "ёлка", "ЁЛКА", "Елка", "ЕлКа"})
    EXPECT_EQ(texts(store.search(QString::fromUtf8(query))), all) << query;
  EXPECT_EQ(texts(store.search(QStringLiteral("ежик тумане"))), QStringList{QStringLiteral("Ёжик в тумане")});
  EXPECT_TRUE(store.search(QStringLiteral("ежик стоит")).isEmpty());  // every word is required
  EXPECT_EQ(texts(store.search(QStringLiteral("елка"), kAnn)),
            (QStringList{QStringLiteral("наша елка"), QStringLiteral("Ёлка стоит")}));
}

TEST_F(HistoryTest, SearchResultsComeInPagesNewestFirst) {
  HistoryStore& store = open();
  for (int i = 0; i < 25; ++i) {
    store.storeIncoming(incoming(kAnn, QStringLiteral("word %1").arg(i)), true);
    store.storeIncoming(incoming(kAnn, QStringLiteral("other %1").arg(i)), true);
  }
  QStringList seen;
  qint64 before = 0;
  for (;;) {
    const QList<history::Message> page = store.search(QStringLiteral("word"), {}, before, 10);
    if (page.isEmpty()) break;
    ASSERT_LE(page.size(), 10);
    seen += texts(page);
    before = page.last().id;
  }
  ASSERT_EQ(seen.size(), 25);
  EXPECT_EQ(seen.first(), QStringLiteral("word 24"));
  EXPECT_EQ(seen.last(), QStringLiteral("word 0"));
}

TEST_F(HistoryTest, TextsAndAddressesThatAreSqlStayText) {
  HistoryStore& store = open();
  const QString sqlContact = QStringLiteral("x' OR '1'='1@kestrix.test");
  const QString sqlText = QStringLiteral("'); DROP TABLE messages; --");
  store.storeIncoming(incoming(kAnn, QStringLiteral("keep me")), true);
  store.storeIncoming(incoming(sqlContact, sqlText), true);
  store.setDraft(sqlContact, QStringLiteral("' || (SELECT draft FROM conversations) || '"));

  HistoryStore& again = reopen();
  EXPECT_EQ(again.page(sqlContact).value(0).text, sqlText);
  EXPECT_EQ(again.page(sqlContact).size(), 1);
  EXPECT_EQ(again.draft(sqlContact), QStringLiteral("' || (SELECT draft FROM conversations) || '"));
  EXPECT_EQ(again.messageCount(kAnn), 1);
  EXPECT_EQ(again.search(QStringLiteral("DROP TABLE")).value(0).text, sqlText);
  // Query syntax in the search words is only words.
  for (const char* query : {"\"", "keep OR NOT", "body:keep", "keep*", "NEAR(keep me)", "'; --", "^keep"})
    EXPECT_NO_FATAL_FAILURE(again.search(QString::fromUtf8(query))) << query;
  EXPECT_EQ(again.search(QStringLiteral("body:keep")).size(), 0);
  EXPECT_EQ(again.search(QStringLiteral("keep\" OR \"drop")).size(), 0);
  ASSERT_TRUE(again.deleteConversation(sqlContact));
  EXPECT_EQ(again.messageCount(), 1);
  EXPECT_TRUE(again.isAvailable());
}

TEST(SearchText, UserInputBecomesQuotedWords) {
  EXPECT_EQ(history::matchExpression(QStringLiteral("Ёж \"и\" OR ёлка*")),
            QStringLiteral("\"еж\" \"и\" \"or\" \"елка\""));
  EXPECT_EQ(history::matchExpression(QStringLiteral(" -- ()")), QString());
}

}  // namespace
