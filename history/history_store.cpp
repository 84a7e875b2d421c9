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

#include "history/schema.h"
#include "history/search_text.h"

namespace history {

namespace {

constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

const QString kColumns = QStringLiteral(
    "m.id, m.contact, m.direction, m.kind, m.sent_at, m.arrived_at, m.text, m.server_id,"
    " m.stored_id, m.state, m.refusal_code");

// A null QString binds as SQL NULL; an empty draft or text is kept as "".
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

QVariant timeValue(const QDateTime& time) {
  return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QMetaType(QMetaType::LongLong));
}

QDateTime timeFrom(const QVariant& value) {
  return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

int primaryCode(const QSqlError& error) { return error.nativeErrorCode().toInt() & 0xFF; }

QString errorText(const QSqlQuery& query) { return query.lastError().text(); }

}  // namespace

struct HistoryStore::Statements {
  explicit Statements(const QSqlDatabase& db)
      : insertMessage(db),
        insertIndexed(db),
        updateState(db),
        countUnread(db),
        saveDraft(db),
        markRead(db),
        saveKept(db) {}

  bool prepare() {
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
           saveKept.prepare(
               QStringLiteral("INSERT INTO conversations (contact, keep_history) VALUES (?, ?)"
                              " ON CONFLICT (contact) DO UPDATE SET keep_history = excluded.keep_history"));
  }

  // Inserts the message and its index entry; false on a database error. *inserted tells a new
  // row from a stored message already kept.
  bool insert(const QString& account, const Message& m, bool* inserted) {
    insertMessage.bindValue(0, account);
    insertMessage.bindValue(1, m.contact);
    insertMessage.bindValue(2, static_cast<int>(m.direction));
    insertMessage.bindValue(3, static_cast<int>(m.kind));
    insertMessage.bindValue(4, timeValue(m.sentAt));
    insertMessage.bindValue(5, timeValue(m.arrivedAt.isValid() ? m.arrivedAt : QDateTime::currentDateTimeUtc()));
    insertMessage.bindValue(6, notNull(m.text));
    insertMessage.bindValue(7, static_cast<qint64>(m.serverId));
    insertMessage.bindValue(8,
                            m.storedId.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(m.storedId));
    insertMessage.bindValue(9, static_cast<int>(m.state));
    insertMessage.bindValue(10, static_cast<qint64>(m.refusalCode));
    if (!insertMessage.exec()) return false;
    *inserted = insertMessage.numRowsAffected() > 0;
    if (!*inserted) return true;
    insertIndexed.bindValue(0, insertMessage.lastInsertId());
    insertIndexed.bindValue(1, indexedText(m.text));
    return insertIndexed.exec();
  }

  // Unread messages are added up per contact and written once per batch.
  void countLater(const QString& contact) { ++unreadToAdd[contact]; }

  bool addUnread(const QString& contact, int count) {
    countUnread.bindValue(0, contact);
    countUnread.bindValue(1, count);
    return countUnread.exec();
  }

  bool writeUnread() {
    const QHash<QString, int> counts = std::exchange(unreadToAdd, {});
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      if (!addUnread(it.key(), it.value())) return false;
    }
    return true;
  }

  // The error of the statement that failed last.
  QString error() const {
    for (const QSqlQuery* q :
         {&insertMessage, &insertIndexed, &updateState, &countUnread, &saveDraft, &markRead, &saveKept}) {
      if (q->lastError().isValid()) return q->lastError().text();
    }
    return QStringLiteral("a write failed");
  }

  QSqlQuery insertMessage;
  QSqlQuery insertIndexed;
  QSqlQuery updateState;
  QSqlQuery countUnread;
  QSqlQuery saveDraft;
  QSqlQuery markRead;
  QSqlQuery saveKept;
  QHash<QString, int> unreadToAdd;
};

HistoryStore::HistoryStore(QString account, QObject* parent) : QObject(parent), m_account(std::move(account)) {
  static QAtomicInt counter;
  m_connectionName = QStringLiteral("kestrix-history-%1").arg(counter.fetchAndAddRelaxed(1));
  m_flushTimer.setSingleShot(true);
  m_flushTimer.setInterval(0);
  connect(&m_flushTimer, &QTimer::timeout, this, [this] { flushNow(); });
}

HistoryStore::~HistoryStore() {
  flushNow();
  closeDatabase();
}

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
  // In WAL mode a commit is safe from a crash of the program; only a power loss could undo the
  // last ones.
  if (!query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"))) return errorText(query);
  // Room for the full-text index's pages between commits of a flood.
  if (!query.exec(QStringLiteral("PRAGMA cache_size = -16384"))) return errorText(query);
  if (options.maxPages > 0 && !query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(options.maxPages)))
    return errorText(query);
  QString error;
  if (!migrateSchema(m_db, &error)) return error;
  if (!query.exec(QStringLiteral("UPDATE messages SET state = %1 WHERE state = %2")
                      .arg(static_cast<int>(DeliveryState::NotSent))
                      .arg(static_cast<int>(DeliveryState::Sending))))
    return errorText(query);
  m_statements = std::make_unique<Statements>(m_db);
  if (!m_statements->prepare()) return m_statements->insertMessage.lastError().text();
  return {};
}

bool HistoryStore::looksDamaged() {
  if (!m_db.isOpen()) return false;
  QSqlQuery check(m_db);
  if (!check.exec(QStringLiteral("PRAGMA integrity_check"))) {
    const int code = primaryCode(check.lastError());
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
  }
  return !check.next() || check.value(0).toString() != QLatin1String("ok");
}

void HistoryStore::closeDatabase() {
  m_statements.reset();
  if (m_db.isValid()) {
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
  }
}

QString HistoryStore::moveAside() {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target = m_path + QStringLiteral(".damaged-") + stamp;
  for (int n = 2; QFileInfo::exists(target); ++n) target = m_path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
  if (!QFile::rename(m_path, target)) return {};
  for (const char* suffix : {"-wal", "-shm"}) {
    const QString side = m_path + QLatin1String(suffix);
    if (QFileInfo::exists(side)) QFile::rename(side, target + QLatin1String(suffix));
  }
  return target;
}

void HistoryStore::becomeUnavailable(const QString& detail) {
  m_available = false;
  m_pending.clear();
  closeDatabase();
  if (m_reportedUnavailable) return;
  m_reportedUnavailable = true;
  emit problem(Problem{Problem::Kind::Unavailable, m_path, {}, detail});
}

void HistoryStore::queue(Write write) {
  if (!m_available) return;
  m_pending.push_back(std::move(write));
  if (!m_flushTimer.isActive()) m_flushTimer.start();
}

bool HistoryStore::beginWrite() {
  QSqlQuery begin(m_db);
  if (begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) return true;
  becomeUnavailable(errorText(begin));
  return false;
}

bool HistoryStore::endWrite(bool ok, const QString& failure) {
  QSqlQuery end(m_db);
  if (ok && end.exec(QStringLiteral("COMMIT"))) return true;
  const QString error = ok ? errorText(end) : failure;
  QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
  becomeUnavailable(error);
  return false;
}

bool HistoryStore::flushNow() {
  m_flushTimer.stop();
  if (!m_available) {
    m_pending.clear();
    return false;
  }
  if (m_pending.empty()) return true;
  std::vector<Write> writes;
  writes.swap(m_pending);
  if (!beginWrite()) return false;
  for (Write& write : writes) {
    if (!write(*m_statements)) {
      m_statements->unreadToAdd.clear();
      return endWrite(false, m_statements->error());
    }
  }
  if (!m_statements->writeUnread()) return endWrite(false, m_statements->error());
  return endWrite(true);
}

void HistoryStore::storeIncoming(const Message& message, bool countUnread) {
  queue([account = m_account, message, countUnread](Statements& s) {
    bool inserted = false;
    if (!s.insert(account, message, &inserted)) return false;
    if (countUnread && inserted) s.countLater(message.contact);
    return true;
  });
}

void HistoryStore::storeOutgoing(const Message& message) {
  queue([account = m_account, message](Statements& s) {
    bool inserted = false;
    return s.insert(account, message, &inserted);
  });
}

void HistoryStore::setDeliveryState(const QString& contact, quint32 sequence, DeliveryState state,
                                    quint32 refusalCode) {
  queue([=](Statements& s) {
    s.updateState.bindValue(0, static_cast<int>(state));
    s.updateState.bindValue(1, static_cast<qint64>(refusalCode));
    s.updateState.bindValue(2, contact);
    s.updateState.bindValue(3, static_cast<qint64>(sequence));
    return s.updateState.exec();
  });
}

void HistoryStore::setDraft(const QString& contact, const QString& text) {
  queue([=](Statements& s) {
    s.saveDraft.bindValue(0, contact);
    s.saveDraft.bindValue(1, notNull(text));
    return s.saveDraft.exec();
  });
}

void HistoryStore::markRead(const QString& contact) {
  queue([=](Statements& s) {
    s.unreadToAdd.remove(contact);  // counted before this, read now
    s.markRead.bindValue(0, contact);
    s.markRead.bindValue(1, contact);
    return s.markRead.exec();
  });
}

void HistoryStore::setKeptFor(const QString& contact, bool kept) {
  queue([=](Statements& s) {
    s.saveKept.bindValue(0, contact);
    s.saveKept.bindValue(1, kept ? 1 : 0);
    return s.saveKept.exec();
  });
}

HistoryStore::StoredResult HistoryStore::storeStoredMessage(const Message& message, bool countUnread) {
  if (!flushNow() || !beginWrite()) return StoredResult::NotStored;
  bool inserted = false;
  bool ok = m_statements->insert(m_account, message, &inserted);
  if (ok && inserted && countUnread) ok = m_statements->addUnread(message.contact, 1);
  if (!endWrite(ok, ok ? QString() : m_statements->error())) return StoredResult::NotStored;
  return inserted ? StoredResult::Stored : StoredResult::Duplicate;
}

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
    m.serverId = static_cast<quint32>(query.value(7).toLongLong());
    m.storedId = query.value(8).toByteArray();
    m.state = static_cast<DeliveryState>(query.value(9).toInt());
    m.refusalCode = static_cast<quint32>(query.value(10).toLongLong());
    messages.append(std::move(m));
  }
  if (reverse) std::reverse(messages.begin(), messages.end());
  return messages;
}

QList<Message> HistoryStore::page(const QString& contact, qint64 beforeId, int limit) {
  const qint64 before = beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max();
  return readMessages(QStringLiteral("SELECT ") + kColumns +
                          QStringLiteral(" FROM messages m WHERE m.contact = ? AND m.id < ?"
                                         " ORDER BY m.id DESC LIMIT ?"),
                      {contact, before, limit}, true);
}

QList<Message> HistoryStore::pageAfter(const QString& contact, qint64 afterId, int limit) {
  return readMessages(QStringLiteral("SELECT ") + kColumns +
                          QStringLiteral(" FROM messages m WHERE m.contact = ? AND m.id > ?"
                                         " ORDER BY m.id LIMIT ?"),
                      {contact, afterId, limit}, false);
}

QList<Message> HistoryStore::search(const QString& words, const QString& contact, qint64 beforeId, int limit,
                                    bool prefix) {
  const QString match = prefix ? prefixMatchExpression(words) : matchExpression(words);
  if (match.isEmpty()) return {};
  const qint64 before = beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max();
  QString sql = QStringLiteral("SELECT ") + kColumns +
                QStringLiteral(
                    " FROM messages_fts f JOIN messages m ON m.id = f.rowid"
                    " WHERE messages_fts MATCH ? AND f.rowid < ?");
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

qint64 HistoryStore::messageCountFrom(const QString& contact, qint64 fromId) {
  if (!flushNow()) return 0;
  QSqlQuery query(m_db);
  query.prepare(QStringLiteral("SELECT count(*) FROM messages WHERE contact = ? AND id >= ?"));
  query.bindValue(0, contact);
  query.bindValue(1, fromId);
  return query.exec() && query.next() ? query.value(0).toLongLong() : 0;
}

bool HistoryStore::deleteConversation(const QString& contact) {
  if (!flushNow() || !beginWrite()) return false;
  QSqlQuery query(m_db);
  bool ok = query.prepare(
      QStringLiteral("DELETE FROM messages_fts WHERE rowid IN (SELECT id FROM messages WHERE contact = ?)"));
  query.bindValue(0, contact);
  ok = ok && query.exec();
  for (const QString& sql : {QStringLiteral("DELETE FROM messages WHERE contact = ?"),
                             // The choice not to keep the contact's messages stays.
                             QStringLiteral("DELETE FROM conversations WHERE contact = ? AND keep_history <> 0"),
                             QStringLiteral("UPDATE conversations SET unread = 0, read_up_to = 0, draft = ''"
                                            " WHERE contact = ?")}) {
    ok = ok && query.prepare(sql);
    query.bindValue(0, contact);
    ok = ok && query.exec();
  }
  return endWrite(ok, errorText(query));
}

}  // namespace history
