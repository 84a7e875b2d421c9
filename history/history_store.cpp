/*
 * Keeps one account's message history in SQLite, reading on its own connection and queuing writes
 * as closures for a HistoryWriter. The writes of one event-loop turn gather in m_pending, then go
 * to the writer as one batch whose ticket is kept in m_lastTicket. Reads first call flushNow(),
 * which waits for that ticket, so they see what was queued before them. open() must succeed before
 * anything is stored. Once the store is unavailable, writes are dropped and reads come back empty
 * until open() succeeds again.
 */
#include "history/history_store.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <utility>

#include "history/history_writer.h"
#include "history/schema.h"
#include "history/search_text.h"

namespace history {

namespace {

constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// readMessages picks these columns by position, so a change of order here needs the same change
// there. Queries that use the list must name the messages table m.
const QString kColumns = QStringLiteral(
    "m.id, m.contact, m.direction, m.kind, m.sent_at, m.arrived_at, m.text, m.server_id,"
    " m.stored_id, m.state, m.refusal_code");

// A null QString binds as SQL NULL; an empty draft or text is kept as "".
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// NULL becomes an invalid QDateTime, which callers test with isValid() to tell an unknown time
// from a real one.
QDateTime timeFrom(const QVariant& value) {
  return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// SQLite's extended codes keep the primary code in the low byte: 267 & 0xFF is 11, which matches
// kSqliteCorrupt.
int primaryCode(const QSqlError& error) { return error.nativeErrorCode().toInt() & 0xFF; }

QString errorText(const QSqlQuery& query) { return query.lastError().text(); }

}  // namespace

// Qt's connection names are shared by the whole process, and adding a name twice replaces the
// earlier connection, so each store takes its own number.
HistoryStore::HistoryStore(QString account, QObject* parent) : QObject(parent), m_account(std::move(account)) {
  static QAtomicInt counter;
  m_connectionName = QStringLiteral("kestrix-history-%1").arg(counter.fetchAndAddRelaxed(1));
  m_flushTimer.setSingleShot(true);
  m_flushTimer.setInterval(0);
  connect(&m_flushTimer, &QTimer::timeout, this, [this] { handOver(); });
  // While handed-over writes are not all committed, a failure of the writer is looked for on this
  // thread: the writer only records it, so nothing of it crosses threads outside the writer's lock.
  m_failureWatch.setInterval(20);
  connect(&m_failureWatch, &QTimer::timeout, this, [this] { watchWriter(); });
}

HistoryStore::~HistoryStore() {
  flushNow();
  closeDatabase();
}

// Writes still queued are finished against the old file before m_path changes. Resetting the
// reported flag allows one new Unavailable report for this attempt, and m_available turns true
// only after every step has succeeded.
bool HistoryStore::open(const QString& path, const StoreOptions& options) {
  flushNow();
  closeDatabase();
  m_path = path;
  m_available = false;
  m_reportedUnavailable = false;
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    becomeUnavailable(QStringLiteral("cannot create the folder %1").arg(folder));
    return false;
  }
  QString error = tryOpen(options);
  // The damage check needs the connection that tryOpen left open, so it runs before
  // closeDatabase(). After the move the path is free and the second tryOpen starts a new file; if
  // that fails too, there is no further retry.
  if (!error.isEmpty() && looksDamaged()) {
    closeDatabase();
    const QString movedTo = moveAside();
    if (movedTo.isEmpty()) {
      becomeUnavailable(QStringLiteral("damaged and cannot be moved aside: %1").arg(error));
      return false;
    }
    emit problem(Problem{Problem::Kind::MovedAside, path, movedTo, error});
    error = tryOpen(options);
  }
  if (!error.isEmpty()) {
    closeDatabase();
    becomeUnavailable(error);
    return false;
  }
  m_available = true;
  return true;
}

// An empty result means success; anything else is the error text. On failure the connection is
// left as it is for looksDamaged() to examine, and closing it is the caller's task.
QString HistoryStore::tryOpen(const StoreOptions& options) {
  m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
  if (!m_db.isValid()) return QStringLiteral("the Qt SQLite driver (QSQLITE) is not installed");
  m_db.setDatabaseName(m_path);
  m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
  if (!m_db.open()) return m_db.lastError().text();
  QSqlQuery query(m_db);
  if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next()) return errorText(query);
  if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
    return QStringLiteral("the WAL journal cannot be used here");
  query.finish();
  QString error;
  if (!migrateSchema(m_db, &error)) return error;
  // Messages found in Sending when the file is opened become NotSent. This runs before the writer
  // starts, so it cannot catch a message stored through this session.
  if (!query.exec(QStringLiteral("UPDATE messages SET state = %1 WHERE state = %2")
                      .arg(static_cast<int>(DeliveryState::NotSent))
                      .arg(static_cast<int>(DeliveryState::Sending))))
    return errorText(query);
  // Writes go through the writer's own connection; this one reads.
  m_writer = std::make_unique<HistoryWriter>();
  return m_writer->start(m_path, options);
}

// A file that could not be opened at all is not called damaged, so a missing driver or a refused
// access does not get it moved. If the check itself fails, only the two codes above count; a busy
// database, for example, stays in place.
bool HistoryStore::looksDamaged() {
  if (!m_db.isOpen()) return false;
  QSqlQuery check(m_db);
  if (!check.exec(QStringLiteral("PRAGMA integrity_check"))) {
    const int code = primaryCode(check.lastError());
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
  }
  return !check.next() || check.value(0).toString() != QLatin1String("ok");
}

// The writer goes first, as it has its own connection to the same file. The m_db handle must be
// emptied before removeDatabase, because Qt expects no live handle to a connection being removed.
// A second call finds nothing to close.
void HistoryStore::closeDatabase() {
  m_writer.reset();
  if (m_db.isValid()) {
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
  }
}

// The new name is the path with ".damaged-" and the current time, then "-2", "-3" and so on while
// the name is taken. An empty result means the database could not be renamed.
QString HistoryStore::moveAside() {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target = m_path + QStringLiteral(".damaged-") + stamp;
  for (int n = 2; QFileInfo::exists(target); ++n) target = m_path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
  if (!QFile::rename(m_path, target)) return {};
  // The journal files follow under the new name: the -wal file may hold commits not yet in the
  // database, and left behind it would lie beside the new file.
  for (const char* suffix : {"-wal", "-shm"}) {
    const QString side = m_path + QLatin1String(suffix);
    if (QFileInfo::exists(side)) QFile::rename(side, target + QLatin1String(suffix));
  }
  return target;
}

// Reports once per open(). The signal comes last, when the queue is empty, the database closed and
// the flag set, so a slot may call back into the store and find it in a settled state.
void HistoryStore::becomeUnavailable(const QString& detail) {
  if (!m_available && m_reportedUnavailable) return;
  m_available = false;
  m_pending.clear();
  m_pendingReads.clear();
  closeDatabase();
  if (m_reportedUnavailable) return;
  m_reportedUnavailable = true;
  emit problem(Problem{Problem::Kind::Unavailable, m_path, {}, detail});
}

// A write made while the store is unavailable is dropped without a signal. The first write of a
// batch starts the timer and later ones join it without delaying it.
void HistoryStore::queue(Write write) {
  if (!m_available) return;
  m_pending.push_back(std::move(write));
  if (!m_flushTimer.isActive()) m_flushTimer.start();
}

// m_pendingReads holds positions in m_pending, so it is cleared whenever that list is emptied; a
// stale position would make markRead overwrite an unrelated write.
void HistoryStore::handOver() {
  if (!m_available || m_pending.empty()) return;
  m_pendingReads.clear();
  m_lastTicket = m_writer->submit(std::exchange(m_pending, {}));
  if (!m_failureWatch.isActive()) m_failureWatch.start();
}

void HistoryStore::watchWriter() {
  // A failed flushNow() closes the database, writer included, while this timer may still be
  // running.
  if (!m_writer) {
    m_failureWatch.stop();
    return;
  }
  if (const QString failure = m_writer->failure(); !failure.isEmpty()) {
    m_failureWatch.stop();
    becomeUnavailable(failure);
  } else if (m_writer->committed(m_lastTicket)) {
    m_failureWatch.stop();
  }
}

// Blocks the calling thread until the last ticket is committed. With nothing pending it still
// waits for a batch the timer handed over earlier. After false the connection is closed, so
// callers must not go on to query it.
bool HistoryStore::flushNow() {
  m_flushTimer.stop();
  if (!m_available) {
    m_pending.clear();
    m_pendingReads.clear();
    return false;
  }
  handOver();
  if (m_writer->waitFor(m_lastTicket)) return true;
  becomeUnavailable(m_writer->failure());
  return false;
}

// The closure runs later on the writer's side, so it holds copies of the account and message and
// not a pointer to the store; the other queued writes keep to this as well. A message that was
// already stored does not raise the unread count.
void HistoryStore::storeIncoming(const Message& message, bool countUnread) {
  queue([account = m_account, message, countUnread](WriteStatements& s) {
    bool inserted = false;
    if (!s.insert(account, message, &inserted)) return false;
    if (countUnread && inserted) s.countLater(message.contact);
    return true;
  });
}

void HistoryStore::storeOutgoing(const Message& message) {
  queue([account = m_account, message](WriteStatements& s) {
    bool inserted = false;
    return s.insert(account, message, &inserted);
  });
}

// Sequence and code are widened to 64 bits, since SQLite integers are signed and a quint32 such as
// 3000000000 does not fit in an int. A sequence that matches no row is not an error.
void HistoryStore::setDeliveryState(const QString& contact, quint32 sequence, DeliveryState state,
                                    quint32 refusalCode) {
  queue([=](WriteStatements& s) {
    s.updateState.bindValue(0, static_cast<int>(state));
    s.updateState.bindValue(1, static_cast<qint64>(refusalCode));
    s.updateState.bindValue(2, contact);
    s.updateState.bindValue(3, static_cast<qint64>(sequence));
    return s.updateState.exec();
  });
}

void HistoryStore::setDraft(const QString& contact, const QString& text) {
  queue([=](WriteStatements& s) {
    s.saveDraft.bindValue(0, contact);
    s.saveDraft.bindValue(1, notNull(text));
    return s.saveDraft.exec();
  });
}

void HistoryStore::markRead(const QString& contact) {
  // Without this check queue() would refuse the write while m_pendingReads still recorded a
  // position for it.
  if (!m_available) return;
  // A later mark of the same contact does all an earlier one still waiting here would: it clears
  // what was counted before it too, and reads up to a newer message. Nothing queued between them
  // writes the count itself (the writes that do are flushed at once).
  const auto earlier = m_pendingReads.constFind(contact);
  // The earlier mark is replaced by a no-op, not erased, so the other recorded positions stay
  // right. With five writes queued and this contact's mark at 2, slot 2 is emptied and the new
  // mark is recorded at 5, the place queue() then fills.
  if (earlier != m_pendingReads.cend()) m_pending[*earlier] = [](WriteStatements&) { return true; };
  m_pendingReads.insert(contact, m_pending.size());
  queue([=](WriteStatements& s) {
    s.unreadToAdd.remove(contact);  // counted before this, read now
    s.markRead.bindValue(0, contact);
    s.markRead.bindValue(1, contact);
    return s.markRead.exec();
  });
}

void HistoryStore::setKeptFor(const QString& contact, bool kept) {
  queue([=](WriteStatements& s) {
    s.saveKept.bindValue(0, contact);
    s.saveKept.bindValue(1, kept ? 1 : 0);
    return s.saveKept.exec();
  });
}

// Returns only after the commit or its failure, so both Stored and Duplicate mean that the message
// is in the database.
HistoryStore::StoredResult HistoryStore::storeStoredMessage(const Message& message, bool countUnread) {
  if (!m_available) return StoredResult::NotStored;
  // Written by the writer before it acknowledges the commit that flushNow() waits for.
  bool inserted = false;
  queue([account = m_account, message, countUnread, &inserted](WriteStatements& s) {
    if (!s.insert(account, message, &inserted)) return false;
    // A duplicate counts as success and leaves the unread number alone.
    return !(inserted && countUnread) || s.addUnread(message.contact, 1);
  });
  if (!flushNow()) return StoredResult::NotStored;
  return inserted ? StoredResult::Stored : StoredResult::Duplicate;
}

// The query must select kColumns, and values must follow the order of its placeholders. A failure
// gives an empty list, the same as no match.
QList<Message> HistoryStore::readMessages(const QString& sql, const QVariantList& values, bool reverse) {
  QList<Message> messages;
  if (!flushNow()) return messages;
  QSqlQuery query(m_db);
  query.setForwardOnly(true);
  if (!query.prepare(sql)) return messages;
  for (int i = 0; i < values.size(); ++i) query.bindValue(i, values[i]);
  if (!query.exec()) return messages;
  while (query.next()) {
    Message m;
    m.id = query.value(0).toLongLong();
    m.contact = query.value(1).toString();
    m.direction = static_cast<Direction>(query.value(2).toInt());
    m.kind = static_cast<Kind>(query.value(3).toInt());
    m.sentAt = timeFrom(query.value(4));
    m.arrivedAt = timeFrom(query.value(5));
    m.text = query.value(6).toString();
    // Read as 64 bits first, because the upper half of the quint32 range would not fit through
    // toInt().
    m.serverId = static_cast<quint32>(query.value(7).toLongLong());
    m.storedId = query.value(8).toByteArray();
    m.state = static_cast<DeliveryState>(query.value(9).toInt());
    m.refusalCode = static_cast<quint32>(query.value(10).toLongLong());
    messages.append(std::move(m));
  }
  if (reverse) std::reverse(messages.begin(), messages.end());
  return messages;
}

// Takes the newest messages before beforeId and returns them oldest first: with ids 1 to 10,
// beforeId 8 and limit 3, the query gives 7, 6, 5 and the caller gets 5, 6, 7. A beforeId of 0 or
// less starts from the newest.
QList<Message> HistoryStore::page(const QString& contact, qint64 beforeId, int limit) {
  const qint64 before = beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max();
  return readMessages(QStringLiteral("SELECT ") + kColumns +
                          QStringLiteral(" FROM messages m WHERE m.contact = ? AND m.id < ?"
                                         " ORDER BY m.id DESC LIMIT ?"),
                      {contact, before, limit}, true);
}

// Ascending ids let a caller pass the last id received as the next afterId, as exportConversation
// does.
QList<Message> HistoryStore::pageAfter(const QString& contact, qint64 afterId, int limit) {
  return readMessages(QStringLiteral("SELECT ") + kColumns +
                          QStringLiteral(" FROM messages m WHERE m.contact = ? AND m.id > ?"
                                         " ORDER BY m.id LIMIT ?"),
                      {contact, afterId, limit}, false);
}

QList<Message> HistoryStore::search(const QString& words, const QString& contact, qint64 beforeId, int limit,
                                    bool prefix) {
  const QString match = prefix ? prefixMatchExpression(words) : matchExpression(words);
  // Words that leave nothing to look for find nothing, and no query is run.
  if (match.isEmpty()) return {};
  const qint64 before = beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max();
  QString sql = QStringLiteral("SELECT ") + kColumns +
                QStringLiteral(
                    " FROM messages_fts f JOIN messages m ON m.id = f.rowid"
                    " WHERE messages_fts MATCH ? AND f.rowid < ?");
  // The values follow the placeholders as the text grows: match, before, the optional contact,
  // then limit. Results stay newest first, unlike those of page().
  QVariantList values{match, before};
  if (!contact.isEmpty()) {
    sql += QStringLiteral(" AND m.contact = ?");
    values << contact;
  }
  sql += QStringLiteral(" ORDER BY f.rowid DESC LIMIT ?");
  values << limit;
  return readMessages(sql, values, false);
}

QString HistoryStore::draft(const QString& contact) {
  if (!flushNow()) return {};
  QSqlQuery query(m_db);
  query.prepare(QStringLiteral("SELECT draft FROM conversations WHERE contact = ?"));
  query.bindValue(0, contact);
  return query.exec() && query.next() ? query.value(0).toString() : QString();
}

QString HistoryStore::lastSentText(const QString& contact) {
  if (!flushNow()) return {};
  QSqlQuery query(m_db);
  // The numbers written here must agree with the Direction and Kind values that readMessages casts
  // from the same columns.
  query.prepare(QStringLiteral(
      "SELECT text FROM messages WHERE contact = ? AND direction = 1 AND kind = 0 ORDER BY id DESC LIMIT 1"));
  query.bindValue(0, contact);
  return query.exec() && query.next() ? query.value(0).toString() : QString();
}

QHash<QString, int> HistoryStore::unreadCounts() {
  QHash<QString, int> counts;
  if (!flushNow()) return counts;
  QSqlQuery query(m_db);
  if (!query.exec(QStringLiteral("SELECT contact, unread FROM conversations WHERE unread > 0"))) return counts;
  while (query.next()) counts.insert(query.value(0).toString(), query.value(1).toInt());
  return counts;
}

QSet<QString> HistoryStore::contactsNotKept() {
  QSet<QString> contacts;
  if (!flushNow()) return contacts;
  QSqlQuery query(m_db);
  if (!query.exec(QStringLiteral("SELECT contact FROM conversations WHERE keep_history = 0"))) return contacts;
  while (query.next()) contacts.insert(query.value(0).toString());
  return contacts;
}

// An empty contact counts the messages of all conversations.
qint64 HistoryStore::messageCount(const QString& contact) {
  if (!flushNow()) return 0;
  QSqlQuery query(m_db);
  if (contact.isEmpty()) {
    query.prepare(QStringLiteral("SELECT count(*) FROM messages"));
  } else {
    query.prepare(QStringLiteral("SELECT count(*) FROM messages WHERE contact = ?"));
    query.bindValue(0, contact);
  }
  return query.exec() && query.next() ? query.value(0).toLongLong() : 0;
}

// The message with fromId is itself counted, while page() leaves out its beforeId.
qint64 HistoryStore::messageCountFrom(const QString& contact, qint64 fromId) {
  if (!flushNow()) return 0;
  QSqlQuery query(m_db);
  query.prepare(QStringLiteral("SELECT count(*) FROM messages WHERE contact = ? AND id >= ?"));
  query.bindValue(0, contact);
  query.bindValue(1, fromId);
  return query.exec() && query.next() ? query.value(0).toLongLong() : 0;
}

// The index entries go first, because removing them needs the texts that the DELETE on messages
// then takes away. It runs on the writer's connection, s.database, as m_db belongs to the store's
// thread.
bool HistoryStore::deleteConversation(const QString& contact) {
  queue([contact](WriteStatements& s) {
    s.unreadToAdd.remove(contact);  // counted earlier in this batch, deleted now
    QSqlQuery messages(s.database);
    messages.setForwardOnly(true);
    if (!messages.prepare(QStringLiteral("SELECT id, text FROM messages WHERE contact = ?"))) return false;
    messages.bindValue(0, contact);
    if (!messages.exec()) return false;
    // The index keeps no text: each entry goes with the words it was indexed with.
    QSqlQuery unindex(s.database);
    if (!unindex.prepare(
            QStringLiteral("INSERT INTO messages_fts (messages_fts, rowid, body) VALUES ('delete', ?, ?)")))
      return false;
    while (messages.next()) {
      unindex.bindValue(0, messages.value(0));
      // The text passes through indexedText() because an FTS5 delete must be given exactly the
      // words that were indexed.
      unindex.bindValue(1, indexedText(messages.value(1).toString()));
      if (!unindex.exec()) return false;
    }
    // Closes the read cursor before rows are deleted from the table it was reading.
    messages.finish();
    QSqlQuery query(s.database);
    // For a contact whose history is kept, the second statement removes the row and the third
    // finds nothing. For one not kept, the row survives the second and the third resets its count,
    // read position and draft.
    for (const QString& sql :
         {QStringLiteral("DELETE FROM messages WHERE contact = ?"),
          // The choice not to keep the contact's messages stays.
          QStringLiteral("DELETE FROM conversations WHERE contact = ? AND keep_history <> 0"),
          QStringLiteral("UPDATE conversations SET unread = 0, read_up_to = 0, draft = '' WHERE contact = ?")}) {
      if (!query.prepare(sql)) return false;
      query.bindValue(0, contact);
      if (!query.exec()) return false;
    }
    return true;
  });
  // True only once the deletion is committed; on an unavailable store the write was dropped and
  // this gives false.
  return flushNow();
}

}  // namespace history
