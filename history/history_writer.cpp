/*
 * Runs one SQLite connection on a thread of its own and commits queued writes through it, one
 * transaction at a time. submit() appends writes to m_queue and returns a ticket; run() swaps the
 * whole queue out, commit() calls each write with the prepared statements, and the highest ticket
 * covered is then published for waitFor() and committed(). m_mutex guards the queue, the tickets,
 * the flags and m_failure, while the connection and its statements stay with the thread. The first
 * failure ends the loop for good.
 */
#include "history/history_writer.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QVariant>
#include <utility>

#include "history/history_store.h"
#include "history/search_text.h"

namespace history {

namespace {

// A null QString binds as SQL NULL; an empty draft or text is kept as "".
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// An invalid time becomes a typed null, which binds as SQL NULL; a valid one becomes milliseconds
// since 1970 in UTC.
QVariant timeValue(const QDateTime& time) {
  return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QMetaType(QMetaType::LongLong));
}

}  // namespace

WriteStatements::WriteStatements(const QSqlDatabase& db)
    : database(db),
      insertMessage(db),
      insertIndexed(db),
      updateState(db),
      countUnread(db),
      saveDraft(db),
      markRead(db),
      saveKept(db) {}

bool WriteStatements::prepare() {
  // The chain stops at the first statement that fails, so error() finds that one. In updateState,
  // max(id) picks the newest match: of rows 5 and 9 with the same sequence, both in state 0, only
  // 9 changes; with no match it is NULL and no row changes. In countUnread, excluded.unread is the
  // number being added: 3 kept and 2 new give 5.
  return insertMessage.prepare(
             QStringLiteral("INSERT INTO messages (account, contact, direction, kind, sent_at, arrived_at, text,"
                            " server_id, stored_id, state, refusal_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                            " ON CONFLICT (stored_id) DO NOTHING")) &&
         insertIndexed.prepare(QStringLiteral("INSERT INTO messages_fts (rowid, body) VALUES (?, ?)")) &&
         updateState.prepare(
             QStringLiteral("UPDATE messages SET state = ?, refusal_code = ? WHERE id = (SELECT max(id) FROM messages"
                            " WHERE contact = ? AND direction = 1 AND server_id = ? AND state = 0)")) &&
         countUnread.prepare(
             QStringLiteral("INSERT INTO conversations (contact, unread) VALUES (?, ?)"
                            " ON CONFLICT (contact) DO UPDATE SET unread = unread + excluded.unread")) &&
         saveDraft.prepare(QStringLiteral("INSERT INTO conversations (contact, draft) VALUES (?, ?)"
                                          " ON CONFLICT (contact) DO UPDATE SET draft = excluded.draft")) &&
         markRead.prepare(
             QStringLiteral("INSERT INTO conversations (contact, unread, read_up_to)"
                            " VALUES (?, 0, (SELECT coalesce(max(id), 0) FROM messages WHERE contact = ?))"
                            " ON CONFLICT (contact) DO UPDATE SET unread = 0, read_up_to = excluded.read_up_to")) &&
         saveKept.prepare(QStringLiteral("INSERT INTO conversations (contact, keep_history) VALUES (?, ?)"
                                         " ON CONFLICT (contact) DO UPDATE SET keep_history = excluded.keep_history"));
}

bool WriteStatements::insert(const QString& account, const Message& m, bool* inserted) {
  insertMessage.bindValue(0, account);
  insertMessage.bindValue(1, m.contact);
  insertMessage.bindValue(2, static_cast<int>(m.direction));
  insertMessage.bindValue(3, static_cast<int>(m.kind));
  insertMessage.bindValue(4, timeValue(m.sentAt));
  insertMessage.bindValue(5, timeValue(m.arrivedAt.isValid() ? m.arrivedAt : QDateTime::currentDateTimeUtc()));
  insertMessage.bindValue(6, notNull(m.text));
  insertMessage.bindValue(7, static_cast<qint64>(m.serverId));
  // SQLite treats NULLs as distinct in a unique index, so messages without a stored id never
  // conflict with each other; only a repeated id is skipped.
  insertMessage.bindValue(8, m.storedId.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(m.storedId));
  insertMessage.bindValue(9, static_cast<int>(m.state));
  insertMessage.bindValue(10, static_cast<qint64>(m.refusalCode));
  if (!insertMessage.exec()) return false;
  *inserted = insertMessage.numRowsAffected() > 0;
  // A duplicate has to leave here: lastInsertId() would still name an earlier row, and the index
  // entry would be tied to the wrong message.
  if (!*inserted) return true;
  insertIndexed.bindValue(0, insertMessage.lastInsertId());
  insertIndexed.bindValue(1, indexedText(m.text));
  return insertIndexed.exec();
}

bool WriteStatements::addUnread(const QString& contact, int count) {
  countUnread.bindValue(0, contact);
  countUnread.bindValue(1, count);
  return countUnread.exec();
}

bool WriteStatements::writeUnread() {
  // The map is emptied before the first statement runs, so counts can't be added a second time by
  // a later batch.
  const QHash<QString, int> counts = std::exchange(unreadToAdd, {});
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (!addUnread(it.key(), it.value())) return false;
  }
  return true;
}

QString WriteStatements::error() const {
  for (const QSqlQuery* q :
       {&insertMessage, &insertIndexed, &updateState, &countUnread, &saveDraft, &markRead, &saveKept}) {
    if (q->lastError().isValid()) return q->lastError().text();
  }
  // commit() takes an empty error for success, so a write that returns false without an SQL error
  // still needs a text.
  return QStringLiteral("a write failed");
}

HistoryWriter::HistoryWriter() {
  static QAtomicInt counter;
  // Qt keeps connection names for the whole process, so each writer needs its own.
  m_connectionName = QStringLiteral("kestrix-history-writer-%1").arg(counter.fetchAndAddRelaxed(1));
}

HistoryWriter::~HistoryWriter() {
  {
    const std::lock_guard lock(m_mutex);
    // Set under the mutex, so the thread can't miss the wake-up between testing its condition and
    // going to sleep.
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

// Call this once, before waiting on any ticket: assigning to a std::thread that is still joinable
// terminates the program.
QString HistoryWriter::start(const QString& path, const StoreOptions& options) {
  m_thread = std::thread([this, path, options] { run(path, options); });
  std::unique_lock lock(m_mutex);
  m_done.wait(lock, [this] { return m_started || !m_failure.isEmpty(); });
  return m_failure;
}

HistoryWriter::Ticket HistoryWriter::submit(std::vector<Write> batch) {
  Ticket ticket = 0;
  {
    const std::lock_guard lock(m_mutex);
    for (Write& write : batch) m_queue.push_back(std::move(write));
    // Numbered under the same lock as the append, so a ticket covers its own writes and all queued
    // earlier.
    ticket = ++m_submitted;
  }
  m_wake.notify_one();
  return ticket;
}

bool HistoryWriter::waitFor(Ticket ticket) {
  std::unique_lock lock(m_mutex);
  m_done.wait(lock, [&] { return m_committed >= ticket || !m_failure.isEmpty(); });
  // A failure in a later batch also gives false here, even when this ticket was committed;
  // committed() tells the two apart.
  return m_failure.isEmpty();
}

bool HistoryWriter::committed(Ticket ticket) const {
  const std::lock_guard lock(m_mutex);
  return m_committed >= ticket;
}

QString HistoryWriter::failure() const {
  const std::lock_guard lock(m_mutex);
  return m_failure;
}

void HistoryWriter::run(const QString& path, const StoreOptions& options) {
  QString error;
  {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
    WriteStatements statements(m_db);
    if (!m_db.open()) {
      error = m_db.lastError().text();
      if (error.isEmpty()) error = QStringLiteral("the database cannot be opened");
    } else {
      QSqlQuery query(m_db);
      // In WAL mode a commit is safe from a crash of the program; only a power loss could undo
      // the last ones.
      for (const QString& pragma :
           {QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("PRAGMA synchronous = NORMAL"),
            // Room for the full-text index's pages between commits of a flood.
            QStringLiteral("PRAGMA cache_size = -16384")}) {
        if (error.isEmpty() && !query.exec(pragma)) error = query.lastError().text();
      }
      if (error.isEmpty() && options.maxPages > 0 &&
          !query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(options.maxPages)))
        error = query.lastError().text();
      if (error.isEmpty() && !statements.prepare()) error = statements.error();
    }
    {
      const std::lock_guard lock(m_mutex);
      m_failure = error;
      m_started = error.isEmpty();
    }
    m_done.notify_all();
    if (error.isEmpty()) {
      m_statements = &statements;
      for (;;) {
        std::vector<Write> writes;
        Ticket upTo = 0;
        {
          std::unique_lock lock(m_mutex);
          m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
          // The stop is obeyed only once the queue is empty, so writes handed over before the
          // destructor are still committed.
          if (m_queue.empty()) break;
          writes.swap(m_queue);
          // Read under the lock that took the queue, so it matches exactly the writes taken. If
          // batches 1 to 3 waited together, upTo is 3 and one commit releases the waiters of all
          // three.
          upTo = m_submitted;
        }
        const bool ok = commit(writes);
        {
          const std::lock_guard lock(m_mutex);
          if (ok) m_committed = upTo;
        }
        m_done.notify_all();
        if (!ok) break;
      }
      m_statements = nullptr;
    }
  }
  m_db.close();
  // removeDatabase() expects no copy of the connection or query on it to remain: the inner block
  // has already destroyed the statements, and this drops the last handle.
  m_db = QSqlDatabase();
  QSqlDatabase::removeDatabase(m_connectionName);
}

bool HistoryWriter::commit(std::vector<Write>& writes) {
  QSqlQuery query(m_db);
  QString error;
  // IMMEDIATE takes the write lock at once, so waiting for another program happens here, within
  // the busy timeout, and not halfway through the batch.
  if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
    error = query.lastError().text();
  } else {
    bool ok = true;
    for (Write& write : writes) {
      if (!write(*m_statements)) {
        ok = false;
        break;
      }
    }
    // Counts are added after all the writes, in the same transaction, so messages and their unread
    // numbers are kept or lost together.
    ok = ok && m_statements->writeUnread();
    if (!ok) {
      error = m_statements->error();  // never empty
      m_statements->unreadToAdd.clear();
    } else if (!query.exec(QStringLiteral("COMMIT"))) {
      error = query.lastError().text();
    }
    // The error text is already copied, and the result of ROLLBACK is ignored because SQLite may
    // have rolled back by itself, for example on a full disk.
    if (!error.isEmpty()) QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
  }
  if (error.isEmpty()) return true;
  {
    const std::lock_guard lock(m_mutex);
    m_failure = error;
  }
  m_done.notify_all();
  return false;
}

}  // namespace history
