/*
 * Follows messages, drafts, unread counts and delivery states from the call that stores them to
 * what is read back. Tests read through the same store, through reopen(), which commits the queue
 * and reads the file afresh, or through a second store on the same file, which sees only committed
 * data. That difference separates queued writes, committed at a turn of the event loop, from
 * stored messages, committed before the call returns. One test kills a separate writer process to
 * check what survives, and the last ones cover export and folder names.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QStandardPaths>

#include "history/history_export.h"
#include "history/history_path.h"
#include "tests/history/history_fixture.h"
#include "tests/support/pump.h"

namespace {

using history::DeliveryState;
using history::Direction;
using history::HistoryStore;
using historytest::HistoryTest;
using historytest::incoming;
using historytest::outgoing;

const QString kAnn = QStringLiteral("ann@kestrix.test");
const QString kBob = QStringLiteral("bob@kestrix.test");

TEST_F(HistoryTest, MessagesDraftsAndUnreadCountsSurviveAReopen) {
  HistoryStore& store = open();
  ASSERT_TRUE(store.isAvailable());
  store.storeIncoming(incoming(kAnn, QStringLiteral("привет")), true);
  store.storeOutgoing(outgoing(kAnn, QStringLiteral("и тебе"), 7));
  store.storeIncoming(incoming(kBob, QStringLiteral("hi")), true);
  store.storeIncoming(incoming(kBob, QStringLiteral("again")), true);
  store.setDraft(kAnn, QStringLiteral("half-wri"));
  store.setDraft(kBob, QStringLiteral("first"));
  store.setDraft(kBob, QStringLiteral("second"));
  // Comes after Ann's incoming message, so her count drops to nothing, while Bob's two stay
  // unread.
  store.markRead(kAnn);

  HistoryStore& again = reopen();
  const QList<history::Message> ann = again.page(kAnn);
  ASSERT_EQ(ann.size(), 2);
  // page() gives the older message first, the reverse of the order search() uses.
  EXPECT_EQ(ann[0].text, QStringLiteral("привет"));
  EXPECT_EQ(ann[0].direction, Direction::Incoming);
  EXPECT_EQ(ann[0].sentAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  EXPECT_EQ(ann[0].arrivedAt, QDateTime::fromSecsSinceEpoch(1700000005, Qt::UTC));
  EXPECT_EQ(ann[1].text, QStringLiteral("и тебе"));
  EXPECT_EQ(ann[1].direction, Direction::Outgoing);
  EXPECT_EQ(ann[1].serverId, 7u);
  // Still "sending" when the program ended: not sent.
  EXPECT_EQ(ann[1].state, DeliveryState::NotSent);
  EXPECT_EQ(again.draft(kAnn), QStringLiteral("half-wri"));
  EXPECT_EQ(again.draft(kBob), QStringLiteral("second"));
  EXPECT_EQ(again.draft(QStringLiteral("nobody@kestrix.test")), QString());
  // A contact with nothing unread is left out of the result and not listed with zero.
  EXPECT_EQ(again.unreadCounts(), (QHash<QString, int>{{kBob, 2}}));
  // The text counts as last sent although its message ended as NotSent.
  EXPECT_EQ(again.lastSentText(kAnn), QStringLiteral("и тебе"));
}

// Marks read queued in one turn, interleaved with messages: each message after a contact's last
// mark stays unread, and a stored message (committed at once) is not swallowed by a later mark.
TEST_F(HistoryTest, UnreadCountsFollowTheLastMarkReadOfEachContactInOneTurn) {
  struct Case {
    const char* steps;  // a, b: a message from ann, bob; A: ann marked read; s: a stored message from ann
    QHash<QString, int> unread;
  };
  // In "aaAbAa" the second mark clears Ann's first two messages, the last one leaves her at 1, and
  // Bob's stays at 1 because marks are per contact. In "aAsa" the stored and the queued message
  // both follow the mark, giving 2.
  const Case cases[] = {
      {"aAaA", {}}, {"aAa", {{kAnn, 1}}}, {"aaAbAa", {{kAnn, 1}, {kBob, 1}}}, {"aAsa", {{kAnn, 2}}}, {"aAsA", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    HistoryStore& store = open();
    // The cases share one database file, so whatever the case before left is removed first. This
    // also frees the stored ids: both cases with an s use 00000001, and the second would otherwise
    // get Duplicate.
    ASSERT_TRUE(store.deleteConversation(kAnn) && store.deleteConversation(kBob));
    int stored = 0;
    for (const char* step = c.steps; *step != 0; ++step) {
      switch (*step) {
        case 'a': store.storeIncoming(incoming(kAnn, QStringLiteral("hi")), true); break;
        case 'b': store.storeIncoming(incoming(kBob, QStringLiteral("hi")), true); break;
        case 'A': store.markRead(kAnn); break;
        case 's': {
          history::Message message = incoming(kAnn, QStringLiteral("kept"));
          message.storedId = QByteArray::number(++stored).rightJustified(8, '0');
          ASSERT_EQ(store.storeStoredMessage(message, true), HistoryStore::StoredResult::Stored);
          break;
        }
      }
    }
    // Read after a reopen, so the counts come from the file and not from the state of the store
    // that wrote them.
    EXPECT_EQ(reopen().unreadCounts(), c.unread);
  }
}

// Mend: a cleared draft (a null text) and an entry without text are kept as empty texts, and the
// history goes on; before, the column's NOT NULL failed the write and history stopped.
TEST_F(HistoryTest, ClearedDraftAndEntryWithoutTextAreKept) {
  HistoryStore& store = open();
  store.setDraft(kAnn, QStringLiteral("typed"));
  store.setDraft(kAnn, QString());
  history::Message granted = outgoing(kAnn, QString(), 0);
  granted.kind = history::Kind::AuthorizationAnswer;
  store.storeOutgoing(granted);
  // The writes are only queued until here, so a refused one would show as a false result.
  ASSERT_TRUE(store.flushNow());
  EXPECT_TRUE(store.isAvailable());
  EXPECT_EQ(store.draft(kAnn), QString());
  EXPECT_EQ(store.messageCount(kAnn), 1);
}

TEST_F(HistoryTest, WritesAreCommittedAtTheNextTurnOfTheEventLoop) {
  HistoryStore& store = open();
  store.storeIncoming(incoming(kAnn, QStringLiteral("one")), false);
  HistoryStore reader(historytest::kAccount);
  ASSERT_TRUE(reader.open(dbPath()));
  // No event loop has turned since the message was queued, so another connection must still see
  // nothing.
  EXPECT_EQ(reader.messageCount(), 0);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return reader.messageCount() == 1; }));
}

TEST_F(HistoryTest, ADeliveryStateGoesToTheNewestSendingMessageWithThatSequence) {
  HistoryStore& store = open();
  store.storeOutgoing(outgoing(kAnn, QStringLiteral("old"), 5));
  // This takes the first message out of the Sending state, so a later answer for sequence 5 can no
  // longer reach it.
  store.setDeliveryState(kAnn, 5, DeliveryState::Delivered);
  store.storeOutgoing(outgoing(kAnn, QStringLiteral("new, same sequence"), 5));
  store.storeOutgoing(outgoing(kBob, QStringLiteral("to bob"), 5));
  store.storeOutgoing(outgoing(kAnn, QStringLiteral("too long"), 6));
  // Three messages now carry sequence 5. The delivered one is no longer sending and Bob's belongs
  // to another contact, so only Ann's newer one may change.
  store.setDeliveryState(kAnn, 5, DeliveryState::Refused, 0x8006);
  store.setDeliveryState(kAnn, 6, DeliveryState::Refused, 0x8005);
  store.setDeliveryState(kBob, 5, DeliveryState::NotSent);

  const QList<history::Message> ann = store.page(kAnn);
  ASSERT_EQ(ann.size(), 3);
  EXPECT_EQ(ann[0].state, DeliveryState::Delivered);
  EXPECT_EQ(ann[1].state, DeliveryState::Refused);
  EXPECT_EQ(ann[1].refusalCode, 0x8006u);
  EXPECT_EQ(ann[2].refusalCode, 0x8005u);
  EXPECT_EQ(store.page(kBob).value(0).state, DeliveryState::NotSent);
}

TEST_F(HistoryTest, AStoredMessageIsKeptOnceAcrossSignInsAndRestarts) {
  HistoryStore& store = open();
  history::Message stored = incoming(kAnn, QStringLiteral("while you were away"));
  stored.storedId = QByteArray::fromHex("0102030405060708");
  EXPECT_EQ(store.storeStoredMessage(stored, true), HistoryStore::StoredResult::Stored);
  // Committed on return, with no turn of the event loop: its deletion may go out now.
  HistoryStore reader(historytest::kAccount);
  ASSERT_TRUE(reader.open(dbPath()));
  EXPECT_EQ(reader.messageCount(kAnn), 1);
  EXPECT_EQ(store.storeStoredMessage(stored, true), HistoryStore::StoredResult::Duplicate);

  HistoryStore& again = reopen();
  EXPECT_EQ(again.storeStoredMessage(stored, true), HistoryStore::StoredResult::Duplicate);
  // Only the last byte of the id differs. The id decides what is a duplicate, so the same text is
  // stored a second time.
  stored.storedId = QByteArray::fromHex("0102030405060709");
  EXPECT_EQ(again.storeStoredMessage(stored, true), HistoryStore::StoredResult::Stored);
  // The same id through the queued path is also dropped.
  again.storeIncoming(stored, true);
  EXPECT_EQ(again.messageCount(kAnn), 2);
  // The copies that were dropped must not raise the unread count either.
  EXPECT_EQ(again.unreadCounts().value(kAnn), 2);
}

TEST_F(HistoryTest, AFloodOfAHundredThousandMessagesIsAllStored) {
  HistoryStore& store = open();
  constexpr int kTotal = 100000;
  constexpr int kPerTurn = 1000;
  int queued = 0;
  // Queued a turn at a time, as messages arrive from the socket.
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] {
        // Each call of the predicate queues up to 1000 messages, so the total takes 100 calls with
        // the event loop running in between.
        for (int i = 0; i < kPerTurn && queued < kTotal; ++i, ++queued)
          store.storeIncoming(incoming(kAnn, QStringLiteral("flood %1").arg(queued)), true);
        return queued == kTotal;
      },
      120000));
  // Whatever is still queued has to be committed while the old store is destroyed.
  HistoryStore& again = reopen();
  EXPECT_EQ(again.messageCount(kAnn), kTotal);
  EXPECT_EQ(again.unreadCounts().value(kAnn), kTotal);
  // With 0 as the bound and a limit of 1, the page holds just the newest message, "flood 99999".
  EXPECT_EQ(again.page(kAnn, 0, 1).value(0).text, QStringLiteral("flood %1").arg(kTotal - 1));
}

// The writer is started with posix_spawn rather than QProcess: QProcess's vfork-style start runs
// intercepted calls of the child on this process's sanitizer state, and the thread sanitizer
// then misses this thread's locks of the history writer's mutex.
class KilledWriter {
 public:
  explicit KilledWriter(const QString& database) {
    // O_NONBLOCK lets acknowledged() return when there is nothing to read. O_CLOEXEC keeps the
    // pipe's own descriptors out of the child. On failure m_pid stays -1 and started() is false.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as descriptor 1 does not inherit the close-on-exec flag, so the child's
    // standard output goes into the pipe.
    posix_spawn_file_actions_adddup2(&actions, m_pipe[1], 1);
    const QByteArray path = database.toLocal8Bit();
    // An array and not a pointer to the literal, because argv takes non-const strings.
    char program[] = KESTRIX_HISTORY_CRASH_WRITER;
    char* argv[] = {program, const_cast<char*>(path.constData()), nullptr};
    // posix_spawn returns an error number and may leave the pid unspecified, so it is set back to
    // -1.
    if (::posix_spawn(&m_pid, program, &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(m_pipe[1]);
    // With this end closed here, the child holds the only write end, and reading meets the end of
    // the data once the child is gone.
    m_pipe[1] = -1;
  }
  ~KilledWriter() {
    kill();
    if (m_pipe[0] >= 0) ::close(m_pipe[0]);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  KilledWriter(const KilledWriter&) = delete;
  KilledWriter& operator=(const KilledWriter&) = delete;

  bool started() const { return m_pid > 0; }
  bool running() {
    if (m_pid <= 0) return false;
    // With WNOHANG, 0 means that the child is still running. Any other answer means it is gone,
    // and the pid is forgotten so that kill() cannot hit a process that was given the same number
    // later.
    if (::waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
    m_pid = -1;
    return false;
  }
  // SIGKILL: no destructor, no last commit.
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // The child is reaped by now, but the read end stays open, so its remaining output can still
    // be read.
    m_pid = -1;
  }
  // The last committed count the writer printed so far.
  int acknowledged() {
    char buffer[4096];
    // read() gives -1 when the pipe is empty and 0 at its end, and both stop the loop. The output
    // is gathered in m_output because a line may arrive in pieces.
    for (ssize_t got; (got = ::read(m_pipe[0], buffer, sizeof buffer)) > 0;) m_output.append(buffer, got);
    const qsizetype lineEnd = m_output.lastIndexOf('\n');
    // No complete line yet counts as nothing acknowledged.
    if (lineEnd <= 0) return 0;
    // Only text up to the last newline counts: "25\n50\n7" gives 50, because the 7 may be the
    // start of a longer number. With a single line the search returns -1, and adding 1 gives the
    // start of the output.
    const qsizetype lineStart = m_output.lastIndexOf('\n', lineEnd - 1) + 1;
    return m_output.mid(lineStart, lineEnd - lineStart).toInt();
  }

 private:
  pid_t m_pid = -1;
  int m_pipe[2] = {-1, -1};
  QByteArray m_output;
};

TEST_F(HistoryTest, EveryAcknowledgedMessageSurvivesAKilledWriter) {
  // Creates the database and closes it again, so the writer starts on a file that already has its
  // tables.
  open();
  m_store.reset();
  KilledWriter writer(dbPath());
  ASSERT_TRUE(writer.started());
  int acknowledged = 0;
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] {
        acknowledged = writer.acknowledged();
        // Also stops when the writer has ended, so the test fails at once and does not wait for
        // the timeout.
        return acknowledged >= 5000 || !writer.running();
      },
      60000));
  ASSERT_TRUE(writer.running()) << "the writer ended by itself";
  writer.kill();
  // Read again after the kill, to include counts printed since the last look.
  acknowledged = writer.acknowledged();

  HistoryStore& again = open();
  EXPECT_TRUE(m_problems.empty());
  // There may be more messages than acknowledged, since the writer can be killed between a commit
  // and the printing of its count.
  EXPECT_GE(again.messageCount(), acknowledged);
  const QList<history::Message> first = again.pageAfter(QStringLiteral("peer@kestrix.test"), 0, 1);
  EXPECT_EQ(first.value(0).text, QStringLiteral("message 0"));
  // Numbering starts at 0, so after a count of 5000 the last acknowledged message is "message
  // 4999".
  EXPECT_EQ(again.search(QString::number(acknowledged - 1)).size(), 1);
}

TEST_F(HistoryTest, DeletingAConversationLeavesTheOthers) {
  HistoryStore& store = open();
  store.storeIncoming(incoming(kAnn, QStringLiteral("secret plan")), true);
  store.storeIncoming(incoming(kBob, QStringLiteral("public plan")), true);
  store.setDraft(kAnn, QStringLiteral("draft"));
  ASSERT_TRUE(store.deleteConversation(kAnn));
  EXPECT_EQ(store.messageCount(kAnn), 0);
  EXPECT_EQ(store.draft(kAnn), QString());
  EXPECT_EQ(store.unreadCounts(), (QHash<QString, int>{{kBob, 1}}));
  // The word is in both texts, so a leftover of Ann's message in the search would make two hits.
  const QList<history::Message> hits = store.search(QStringLiteral("plan"));
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].contact, kBob);
}

TEST_F(HistoryTest, AConversationExportsAsOneLinePerMessageWithDateAndSender) {
  HistoryStore& store = open();
  store.storeIncoming(incoming(kAnn, QStringLiteral("Привет!\nКак дела?")), true);
  history::Message reply = outgoing(kAnn, QStringLiteral("Хорошо"), 1);
  reply.sentAt = QDateTime();  // no sending time: the arrival's
  store.storeOutgoing(reply);
  store.storeIncoming(incoming(kBob, QStringLiteral("not this one")), true);
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  ASSERT_TRUE(history::exportConversation(store, kAnn, historytest::kAccount, out));
  // The export writes local time, so the expected text is converted the same way and holds in any
  // time zone.
  const auto local = [](qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  };
  // The line break inside the first message is written as U+21B5, which keeps one message on one
  // line.
  EXPECT_EQ(QString::fromUtf8(out.data()), local(1700000000) +
                                               QStringLiteral(" ann@kestrix.test: Привет!\u21B5Как дела?\n") +
                                               local(1700000005) + QStringLiteral(" me@kestrix.test: Хорошо\n"));
}

TEST(HistoryPath, AnAccountNameCannotLeaveItsFolder) {
  // Names are lowercased, a leading dot, slashes and backslashes are percent-encoded, and other
  // characters become their UTF-8 bytes in that form. In ".." only the first dot changes, which is
  // enough to stop it meaning the parent folder. The percent sign is encoded as well, so a name
  // cannot imitate an escape, and an empty name still gets a folder.
  const struct {
    const char* account;
    const char* folder;
  } cases[] = {
      {"user@mail.ru", "user@mail.ru"},  {"User@Mail.RU", "user@mail.ru"}, {"..", "%2E."}, {".hidden@x", "%2Ehidden@x"},
      {"../../etc", "%2E.%2F..%2Fetc"},  {"a/b\\c", "a%2Fb%5Cc"},          {"", "%00"},    {"100%", "100%25"},
      {"имя@x", "%D0%B8%D0%BC%D1%8F@x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(history::accountFolderName(QString::fromUtf8(c.account)), QLatin1String(c.folder)) << c.account;

  // Test mode points the standard locations away from the user's real data. It applies to the
  // whole process, so it is switched off again at the end.
  QStandardPaths::setTestModeEnabled(true);
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  EXPECT_EQ(history::databasePathFor(QStringLiteral("../x")),
            data + QStringLiteral("/Kestrix/%2E.%2Fx/history.sqlite"));
  QStandardPaths::setTestModeEnabled(false);
}

}  // namespace
