#include "history/schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace history {

namespace {

// Version 1: messages, their full-text index and one row of state per conversation.
const QStringList kVersion1 = {
    QStringLiteral("CREATE TABLE messages ("
                   " id INTEGER PRIMARY KEY,"
                   " account TEXT NOT NULL,"
                   " contact TEXT NOT NULL,"
                   " direction INTEGER NOT NULL,"
                   " kind INTEGER NOT NULL,"
                   " sent_at INTEGER,"
                   " arrived_at INTEGER NOT NULL,"
                   " text TEXT NOT NULL,"
                   " server_id INTEGER NOT NULL DEFAULT 0,"
                   " stored_id BLOB UNIQUE,"
                   " state INTEGER NOT NULL,"
                   " refusal_code INTEGER NOT NULL DEFAULT 0)"),
    QStringLiteral("CREATE INDEX messages_by_contact ON messages (contact, id)"),
    QStringLiteral("CREATE INDEX messages_sending ON messages (state) WHERE state = 0"),
    QStringLiteral("CREATE VIRTUAL TABLE messages_fts USING fts5 (body, tokenize = 'unicode61')"),
    QStringLiteral("CREATE TABLE conversations ("
                   " contact TEXT PRIMARY KEY,"
                   " read_up_to INTEGER NOT NULL DEFAULT 0,"
                   " unread INTEGER NOT NULL DEFAULT 0,"
                   " draft TEXT NOT NULL DEFAULT '')"),
};

// Version 2: a conversation can be left out of the history (the user's choice per contact).
const QStringList kVersion2 = {
    QStringLiteral("ALTER TABLE conversations ADD COLUMN keep_history INTEGER NOT NULL DEFAULT 1"),
};

// Version 3: the full-text index keeps only its index (no copy of the folded text, no sizes for
// ranking), which halves the work of storing a message. Removing a message from it takes the text
// it was indexed with.
const QStringList kVersion3 = {
    QStringLiteral("CREATE VIRTUAL TABLE messages_index USING fts5 (body, content = '', columnsize = 0,"
                   " tokenize = 'unicode61')"),
    QStringLiteral("INSERT INTO messages_index (rowid, body) SELECT rowid, body FROM messages_fts"),
    QStringLiteral("DROP TABLE messages_fts"),
    QStringLiteral("ALTER TABLE messages_index RENAME TO messages_fts"),
};

const QList<QStringList> kSteps = {kVersion1, kVersion2, kVersion3};

int userVersion(QSqlDatabase& db, QString* error) {
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
    *error = query.lastError().text();
    return -1;
  }
  return query.value(0).toInt();
}

bool runStep(QSqlDatabase& db, const QStringList& statements, int version, QString* error) {
  if (!db.transaction()) {
    *error = db.lastError().text();
    return false;
  }
  QSqlQuery query(db);
  for (const QString& statement : statements) {
    if (!query.exec(statement)) {
      *error = query.lastError().text();
      db.rollback();
      return false;
    }
  }
  if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)) || !db.commit()) {
    *error = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
    db.rollback();
    return false;
  }
  return true;
}

}  // namespace

bool migrateSchema(QSqlDatabase& db, QString* error) {
  const int current = userVersion(db, error);
  if (current < 0) return false;
  if (current > kSchemaVersion) {
    *error = QStringLiteral("schema version %1 is newer than this program's %2").arg(current).arg(kSchemaVersion);
    return false;
  }
  for (int version = current + 1; version <= kSchemaVersion; ++version) {
    if (!runStep(db, kSteps[version - 1], version, error)) return false;
  }
  return true;
}

}  // namespace history
