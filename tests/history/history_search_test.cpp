/*
 * Checks the way from typed words to found messages: letters are folded, words are quoted, and
 * hits come back newest first, in pages, for one contact or all. Most tests store through the
 * fixture's store and search it directly. One builds an older database by hand, lets the store
 * open it, and afterwards reads the index over its own connection. The last one tests the building
 * of the match expression without a database.
 */
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "history/search_text.h"
#include "tests/history/history_fixture.h"

namespace {

using history::HistoryStore;
using historytest::HistoryTest;
using historytest::incoming;

const QString kAnn = QStringLiteral("ann@kestrix.test");
const QString kBob = QStringLiteral("bob@kestrix.test");

// Keeps the order of the messages, so comparing the lists checks the sorting as well.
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

  // The newest comes first, so Bob's message leads. The word ёлочка is absent because a search
  // matches whole words, not beginnings or similar forms.
  const QStringList all = {QStringLiteral("ЕЛКА!"), QStringLiteral("наша елка"), QStringLiteral("Ёлка стоит")};
  for (const char* query : {"елка", "ёлка", "ЁЛКА", "Елка", "ЕлКа"})
    EXPECT_EQ(texts(store.search(QString::fromUtf8(query))), all) << query;
  // The word between these two is left out of the query, so the words need not stand side by side.
  EXPECT_EQ(texts(store.search(QStringLiteral("ежик тумане"))), QStringList{QStringLiteral("Ёжик в тумане")});
  EXPECT_TRUE(store.search(QStringLiteral("ежик стоит")).isEmpty());  // every word is required
  EXPECT_EQ(texts(store.search(QStringLiteral("елка"), kAnn)),
            (QStringList{QStringLiteral("наша елка"), QStringLiteral("Ёлка стоит")}));
}

TEST_F(HistoryTest, SearchResultsComeInPagesNewestFirst) {
  HistoryStore& store = open();
  // Matching and other messages alternate, so a page of 10 has to count hits and not rows passed
  // over.
  for (int i = 0; i < 25; ++i) {
    store.storeIncoming(incoming(kAnn, QStringLiteral("word %1").arg(i)), true);
    store.storeIncoming(incoming(kAnn, QStringLiteral("other %1").arg(i)), true);
  }
  QStringList seen;
  // Zero sets no upper bound, and the first page starts at the newest hit.
  qint64 before = 0;
  for (;;) {
    const QList<history::Message> page = store.search(QStringLiteral("word"), {}, before, 10);
    if (page.isEmpty()) break;
    ASSERT_LE(page.size(), 10);
    seen += texts(page);
    // The last message of a page is its oldest, and the next search returns only older ones. 25
    // hits come as 10, 10 and 5, then an empty page ends the loop. If the bound included its own
    // id, the loop would never end.
    before = page.last().id;
  }
  ASSERT_EQ(seen.size(), 25);
  EXPECT_EQ(seen.first(), QStringLiteral("word 24"));
  EXPECT_EQ(seen.last(), QStringLiteral("word 0"));
}

TEST_F(HistoryTest, TextsAndAddressesThatAreSqlStayText) {
  HistoryStore& store = open();
  // Pasted into a statement, this address would close the string and make the condition true for
  // every row.
  const QString sqlContact = QStringLiteral("x' OR '1'='1@kestrix.test");
  const QString sqlText = QStringLiteral("'); DROP TABLE messages; --");
  store.storeIncoming(incoming(kAnn, QStringLiteral("keep me")), true);
  store.storeIncoming(incoming(sqlContact, sqlText), true);
  store.setDraft(sqlContact, QStringLiteral("' || (SELECT draft FROM conversations) || '"));

  HistoryStore& again = reopen();
  EXPECT_EQ(again.page(sqlContact).value(0).text, sqlText);
  // Ann's message would show up here too if the address had been run as a condition.
  EXPECT_EQ(again.page(sqlContact).size(), 1);
  EXPECT_EQ(again.draft(sqlContact), QStringLiteral("' || (SELECT draft FROM conversations) || '"));
  EXPECT_EQ(again.messageCount(kAnn), 1);
  EXPECT_EQ(again.search(QStringLiteral("DROP TABLE")).value(0).text, sqlText);
  // Query syntax in the search words is only words.
  for (const char* query : {"\"", "keep OR NOT", "body:keep", "keep*", "NEAR(keep me)", "'; --", "^keep"})
    EXPECT_NO_FATAL_FAILURE(again.search(QString::fromUtf8(query))) << query;
  // As a column filter this would find "keep me". As plain words it also asks for "body", which no
  // message contains.
  EXPECT_EQ(again.search(QStringLiteral("body:keep")).size(), 0);
  // Taken as an operator, OR would match both messages. As words, all three would have to be in
  // one message.
  EXPECT_EQ(again.search(QStringLiteral("keep\" OR \"drop")).size(), 0);
  ASSERT_TRUE(again.deleteConversation(sqlContact));
  EXPECT_EQ(again.messageCount(), 1);
  EXPECT_TRUE(again.isAvailable());
}

// Runs the statements on a connection of its own to path; the answer of the last one's first row.
QVariant runOn(const QString& path, const QStringList& statements) {
  QVariant answer;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("by-hand"));
    db.setDatabaseName(path);
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
    // result.
    EXPECT_TRUE(db.open());
    QSqlQuery query(db);
    for (const QString& statement : statements) EXPECT_TRUE(query.exec(statement)) << qPrintable(statement);
    // Without a row the answer stays an invalid QVariant.
    if (query.next()) answer = query.value(0);
  }
  QSqlDatabase::removeDatabase(QStringLiteral("by-hand"));
  return answer;
}

TEST_F(HistoryTest, AHistoryFromTheSecondSchemaStaysSearchableAndDeletingLeavesNoIndexEntry) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(dbPath()).absolutePath()));
  // The message keeps its text as typed, while the index row holds the folded form, and rowid 1
  // ties it to message id 1. The user_version of 2 is what tells the store which schema it is
  // opening.
  runOn(dbPath(),
        {QStringLiteral("CREATE TABLE messages (id INTEGER PRIMARY KEY, account TEXT NOT NULL, contact TEXT NOT NULL,"
                        " direction INTEGER NOT NULL, kind INTEGER NOT NULL, sent_at INTEGER, arrived_at INTEGER NOT"
                        " NULL, text TEXT NOT NULL, server_id INTEGER NOT NULL DEFAULT 0, stored_id BLOB UNIQUE,"
                        " state INTEGER NOT NULL, refusal_code INTEGER NOT NULL DEFAULT 0)"),
         QStringLiteral("CREATE INDEX messages_by_contact ON messages (contact, id)"),
         QStringLiteral("CREATE INDEX messages_sending ON messages (state) WHERE state = 0"),
         QStringLiteral("CREATE VIRTUAL TABLE messages_fts USING fts5 (body, tokenize = 'unicode61')"),
         QStringLiteral("CREATE TABLE conversations (contact TEXT PRIMARY KEY, read_up_to INTEGER NOT NULL DEFAULT 0,"
                        " unread INTEGER NOT NULL DEFAULT 0, draft TEXT NOT NULL DEFAULT '',"
                        " keep_history INTEGER NOT NULL DEFAULT 1)"),
         QStringLiteral("INSERT INTO messages (id, account, contact, direction, kind, arrived_at, text, state)"
                        " VALUES (1, 'me@kestrix.test', 'ann@kestrix.test', 0, 0, 1700000000000, 'Ёлка стоит', 1)"),
         QStringLiteral("INSERT INTO messages_fts (rowid, body) VALUES (1, 'елка стоит')"),
         QStringLiteral("PRAGMA user_version = 2")});

  HistoryStore& store = open();
  ASSERT_TRUE(store.isAvailable());
  // A message written after the opening joins the older one, so the search and the deletions below
  // cover index entries from both.
  store.storeIncoming(incoming(kBob, QStringLiteral("ЁЛКА у Боба")), true);
  EXPECT_EQ(texts(store.search(QStringLiteral("ёлка"))),
            (QStringList{QStringLiteral("ЁЛКА у Боба"), QStringLiteral("Ёлка стоит")}));
  ASSERT_TRUE(store.deleteConversation(kAnn));
  ASSERT_TRUE(store.deleteConversation(kBob));
  // The store is closed first, so that its deletions are in the file when the other connection
  // counts.
  m_store.reset();
  // The index itself, not only the messages it is joined with, has nothing left of them.
  EXPECT_EQ(runOn(dbPath(), {QStringLiteral("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'елка'")}),
            QVariant(0));
}

TEST(SearchText, UserInputBecomesQuotedWords) {
  // Quotes keep FTS5 from reading OR or * as syntax, and quoted words side by side must all match.
  EXPECT_EQ(history::matchExpression(QStringLiteral("Ёж \"и\" OR ёлка*")),
            QStringLiteral("\"еж\" \"и\" \"or\" \"елка\""));
  // Input without a single word gives an empty expression.
  EXPECT_EQ(history::matchExpression(QStringLiteral(" -- ()")), QString());
}

}  // namespace
