// One account's conversation history in its SQLite database.
//
// Writes are queued and handed at the next turn of the event loop to the store's writer thread
// (HistoryWriter), which commits them in one transaction, so a flood of messages costs one commit
// per turn and never waits for the disk on the owner's thread. flushNow() waits until everything
// queued is committed, for a message that must be on disk before something else goes out. Reads,
// on the owner's own connection, see every write queued before them. The store is used from the
// thread that owns it.
//
// When the database cannot be opened because it is damaged, it is moved aside and a fresh one
// is started; when it cannot be opened or written at all (read-only folder, full disk), the store
// keeps working without history. Each of these is reported once through problem().
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "history/message.h"

namespace history {

class HistoryWriter;
struct WriteStatements;

struct Problem {
  enum class Kind {
    MovedAside,   // the file was damaged: renamed to movedTo, a fresh database started
    Unavailable,  // no history from now on (detail says why); messages are not kept
  };
  Kind kind = Kind::Unavailable;
  QString path;
  QString movedTo;
  QString detail;
};

struct StoreOptions {
  int busyTimeoutMs = 5000;  // how long to wait for another program writing the same database
  qint64 maxPages = 0;       // a cap on the file's size in pages (0: none), as a full disk would be
};

class HistoryStore : public QObject {
  Q_OBJECT

 public:
  enum class StoredResult { Stored, Duplicate, NotStored };

  explicit HistoryStore(QString account, QObject* parent = nullptr);
  ~HistoryStore() override;
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens (creating if needed) the database at path. Outgoing messages still "sending" from an
  // earlier run become "not sent". False when the program goes on without history.
  bool open(const QString& path, const StoreOptions& options = {});
  bool isAvailable() const { return m_available; }
  const QString& path() const { return m_path; }

  // Queued writes. countUnread adds the message to the contact's unread count.
  void storeIncoming(const Message& message, bool countUnread);
  void storeOutgoing(const Message& message);
  // The newest outgoing message to contact with this sequence that is still "sending".
  void setDeliveryState(const QString& contact, quint32 sequence, DeliveryState state, quint32 refusalCode = 0);
  void setDraft(const QString& contact, const QString& text);
  void markRead(const QString& contact);
  // Whether contact's messages are kept from now on; what is kept already stays.
  void setKeptFor(const QString& contact, bool kept);

  // Writes a stored message (its 8-byte storedId set) and everything queued before it, committed
  // on return. Duplicate when a message with the same id is already kept.
  StoredResult storeStoredMessage(const Message& message, bool countUnread);

  // Commits every queued write now. False when history is not kept (the writes are dropped).
  bool flushNow();

  // Up to limit messages before beforeId (0: the newest), oldest first.
  QList<Message> page(const QString& contact, qint64 beforeId = 0, int limit = 100);
  // Up to limit messages after afterId, oldest first.
  QList<Message> pageAfter(const QString& contact, qint64 afterId, int limit);
  // Messages containing every word of words, newest first, before beforeId (0: from the newest);
  // only contact's when contact is not empty. With prefix, a word also finds the words it begins.
  QList<Message> search(const QString& words, const QString& contact = {}, qint64 beforeId = 0, int limit = 50,
                        bool prefix = false);
  QString draft(const QString& contact);
  QString lastSentText(const QString& contact);
  QHash<QString, int> unreadCounts();
  // The contacts whose messages are not kept.
  QSet<QString> contactsNotKept();
  qint64 messageCount(const QString& contact = {});
  // How many of contact's messages are fromId or newer.
  qint64 messageCountFrom(const QString& contact, qint64 fromId);
  bool deleteConversation(const QString& contact);

 signals:
  void problem(const history::Problem& problem);

 private:
  using Write = std::function<bool(WriteStatements&)>;

  QString tryOpen(const StoreOptions& options);
  bool looksDamaged();
  void closeDatabase();
  QString moveAside();
  void becomeUnavailable(const QString& detail);
  void queue(Write write);
  // Gives the queued writes to the writer, without waiting for their commit.
  void handOver();
  // Looks for a failure of the writer while handed-over writes are not all committed.
  void watchWriter();
  QList<Message> readMessages(const QString& sql, const QVariantList& values, bool reverse);

  QString m_account;
  QString m_path;
  QString m_connectionName;
  QSqlDatabase m_db;
  std::unique_ptr<HistoryWriter> m_writer;
  std::vector<Write> m_pending;
  QHash<QString, std::size_t> m_pendingReads;  // each contact's mark-read in m_pending
  std::uint64_t m_lastTicket = 0;              // the writer's ticket of the last writes handed over
  QTimer m_flushTimer;
  QTimer m_failureWatch;
  bool m_available = false;
  bool m_reportedUnavailable = false;
};

}  // namespace history

Q_DECLARE_METATYPE(history::Problem)
