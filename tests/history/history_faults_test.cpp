/*
 * Damages, blocks or fills the history database, or shares it with a second store, and checks how
 * the store copes. A test prepares the file by hand or passes a page limit, then opens the store
 * through the fixture, which gathers its reports in m_problems. Both the kind and the number of
 * reports matter. Damage ends in a fresh file beside the old one, while other failures leave the
 * store unavailable.
 */
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "tests/history/history_fixture.h"
#include "tests/support/pump.h"

namespace {

using history::HistoryStore;
using history::Problem;
using historytest::HistoryTest;
using historytest::incoming;

const QString kAnn = QStringLiteral("ann@kestrix.test");

// The parent folder is made first because QFile creates files but not folders. A failed ASSERT
// here leaves only this function, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST_F(HistoryTest, ADamagedDatabaseIsMovedAsideAndAFreshOneStarted) {
  // 23 characters times 200 make 4600 bytes that do not begin with SQLite's file header.
  const QByteArray garbage = QByteArray("this is not a database ").repeated(200);
  writeFile(dbPath(), garbage);
  HistoryStore& store = open();
  ASSERT_EQ(m_problems.size(), 1u);
  EXPECT_EQ(m_problems[0].kind, Problem::Kind::MovedAside);
  EXPECT_EQ(m_problems[0].path, dbPath());
  ASSERT_TRUE(m_problems[0].movedTo.startsWith(dbPath() + QStringLiteral(".damaged-")));
  QFile moved(m_problems[0].movedTo);
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
  EXPECT_EQ(moved.readAll(), garbage);  // kept as it was, for whoever wants to look at it

  ASSERT_TRUE(store.isAvailable());
  store.storeIncoming(incoming(kAnn, QStringLiteral("fresh")), true);
  // reopen() destroys the object behind store. The problem count staying at 1 shows that the fresh
  // file opens without another report.
  EXPECT_EQ(reopen().page(kAnn).value(0).text, QStringLiteral("fresh"));
  EXPECT_EQ(m_problems.size(), 1u);
}

TEST_F(HistoryTest, ADatabaseWithDamagedPagesIsMovedAside) {
  {
    HistoryStore& store = open();
    for (int i = 0; i < 2000; ++i) store.storeIncoming(incoming(kAnn, QStringLiteral("filler %1").arg(i)), true);
    m_store.reset();  // commits and checkpoints the log into the file
  }
  QFile file(dbPath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // The noise covers offsets 4096 to 53247, so a file above 65536 bytes is overwritten in its
  // middle and not lengthened.
  ASSERT_GT(file.size(), 16 * 4096);
  // Pages past the first (the schema stays readable) overwritten with noise.
  file.seek(4096);
  file.write(QByteArray(12 * 4096, '\x5A'));
  file.close();

  HistoryStore& store = open();
  ASSERT_FALSE(m_problems.empty());
  EXPECT_EQ(m_problems[0].kind, Problem::Kind::MovedAside);
  EXPECT_TRUE(store.isAvailable());
  EXPECT_EQ(store.messageCount(), 0);
}

TEST_F(HistoryTest, AFolderThatCannotBeMadeLeavesTheProgramWithoutHistoryAndSaysSoOnce) {
  // A file where the account's folder should be: no folder can be made there, even as root.
  writeFile(m_dir.filePath(QStringLiteral("acct")), "a file");
  HistoryStore& store = open();
  EXPECT_FALSE(store.isAvailable());
  // These messages go to a store that is already unavailable, and the count of one problem below
  // shows that none of them adds a report.
  for (int i = 0; i < 3; ++i) store.storeIncoming(incoming(kAnn, QStringLiteral("lost")), true);
  EXPECT_FALSE(store.flushNow());
  EXPECT_EQ(store.storeStoredMessage(incoming(kAnn, QStringLiteral("x")), true), HistoryStore::StoredResult::NotStored);
  EXPECT_TRUE(store.page(kAnn).isEmpty());
  EXPECT_TRUE(store.search(QStringLiteral("lost")).isEmpty());
  ASSERT_EQ(m_problems.size(), 1u);
  EXPECT_EQ(m_problems[0].kind, Problem::Kind::Unavailable);
  EXPECT_FALSE(m_problems[0].detail.isEmpty());
}

TEST_F(HistoryTest, AFullDiskStopsTheHistoryAndSaysSoOnce) {
  // 40 pages hold 163840 bytes, while the loop offers 20 * 20 * 500 = 200000 characters of text,
  // so the limit is reached before the last batch.
  HistoryStore& store = open({5000, 40});  // 40 pages of 4 KB
  ASSERT_TRUE(store.isAvailable());
  const QString text = QStringLiteral("x").repeated(500);
  int flushesTrue = 0;
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 20; ++i) store.storeIncoming(incoming(kAnn, text), true);
    if (store.flushNow()) ++flushesTrue;
  }
  EXPECT_GT(flushesTrue, 0);
  EXPECT_LT(flushesTrue, 20);
  EXPECT_FALSE(store.isAvailable());
  ASSERT_EQ(m_problems.size(), 1u);
  EXPECT_EQ(m_problems[0].kind, Problem::Kind::Unavailable);
  EXPECT_NE(m_problems[0].detail.indexOf(QStringLiteral("full"), 0, Qt::CaseInsensitive), -1)
      << m_problems[0].detail.toStdString();
  // What was committed before stays readable at the next start.
  m_store.reset();
  m_problems.clear();
  // A batch is kept whole or not at all: 3 successful flushes must leave exactly 60 messages. This
  // opening has no page limit.
  EXPECT_EQ(open().messageCount(kAnn), flushesTrue * 20);
}

TEST_F(HistoryTest, AFullDiskFoundByTheWriterThreadIsReportedAtATurnOfTheEventLoop) {
  HistoryStore& store = open({5000, 100});
  const QString text = QStringLiteral("x").repeated(500);
  // The predicate does the queueing itself and never calls flushNow(), so the report has to come
  // from the background writing.
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    for (int i = 0; i < 20 && store.isAvailable(); ++i) store.storeIncoming(incoming(kAnn, text), true);
    return !m_problems.empty();
  }));
  EXPECT_FALSE(store.isAvailable());
  ASSERT_EQ(m_problems.size(), 1u);
  EXPECT_EQ(m_problems[0].kind, Problem::Kind::Unavailable);
  EXPECT_FALSE(store.flushNow());
  EXPECT_EQ(m_problems.size(), 1u);
}

TEST_F(HistoryTest, ADatabaseFromANewerProgramIsLeftAlone) {
  open();
  m_store.reset();
  {
    // The inner block ends the life of the connection object before removeDatabase(), which Qt
    // requires to come after the last use.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
    db.setDatabaseName(dbPath());
    ASSERT_TRUE(db.open());
    QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 99"));
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("newer"));
  HistoryStore& store = open();
  EXPECT_FALSE(store.isAvailable());
  ASSERT_EQ(m_problems.size(), 1u);
  EXPECT_EQ(m_problems[0].kind, Problem::Kind::Unavailable);
  EXPECT_TRUE(QFile::exists(dbPath()));
}

TEST_F(HistoryTest, TwoProgramsWritingOneDatabaseLoseNothing) {
  HistoryStore& first = open();
  HistoryStore second(historytest::kAccount);
  ASSERT_TRUE(second.open(dbPath()));
  for (int i = 0; i < 200; ++i) {
    first.storeIncoming(incoming(kAnn, QStringLiteral("first %1").arg(i)), true);
    second.storeIncoming(incoming(kAnn, QStringLiteral("second %1").arg(i)), true);
    if (i % 10 == 0) {
      ASSERT_TRUE(first.flushNow());
      ASSERT_TRUE(second.flushNow());
    }
  }
  ASSERT_TRUE(second.flushNow());
  // The messages 191 to 199 of the first store had no flushNow() of their own, yet its count must
  // include them as well as the other store's 200.
  EXPECT_EQ(first.messageCount(kAnn), 400);
  EXPECT_EQ(first.unreadCounts().value(kAnn), 400);
}

}  // namespace
