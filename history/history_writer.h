// HistoryWriter: the thread that writes one history database. It has its own connection to the
// file; the owner hands it batches of writes and each batch it takes is committed in one
// transaction (batches that waited together share one). waitFor() blocks until a batch is
// committed, for a message that must be on disk before something else goes out.
#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "history/message.h"

namespace history {

struct StoreOptions;

// The writer connection's prepared statements; the writes of a batch run with them.
struct WriteStatements {
  explicit WriteStatements(const QSqlDatabase& db);
  bool prepare();
  // Inserts the message and its index entry; false on a database error. *inserted tells a new
  // row from a stored message already kept.
  bool insert(const QString& account, const Message& m, bool* inserted);
  // Unread messages are added up per contact and written once per batch.
  void countLater(const QString& contact) { ++unreadToAdd[contact]; }
  bool addUnread(const QString& contact, int count);
  bool writeUnread();
  // The error of the statement that failed last.
  QString error() const;

  QSqlDatabase database;
  QSqlQuery insertMessage;
  QSqlQuery insertIndexed;
  QSqlQuery updateState;
  QSqlQuery countUnread;
  QSqlQuery saveDraft;
  QSqlQuery markRead;
  QSqlQuery saveKept;
  QHash<QString, int> unreadToAdd;
};

class HistoryWriter {
 public:
  using Write = std::function<bool(WriteStatements&)>;
  using Ticket = std::uint64_t;

  HistoryWriter();
  ~HistoryWriter();  // commits what was handed over, then ends the thread
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Opens the writer's connection to path in its thread. Empty when it is open, else why not.
  QString start(const QString& path, const StoreOptions& options);
  // Hands writes over; the ticket names the batch for waitFor().
  Ticket submit(std::vector<Write> batch);
  // Blocks until the batch ticket (and every one before it) is committed. False when writing failed.
  bool waitFor(Ticket ticket);
  // Why writing failed (nothing is written after that); empty while it works.
  QString failure() const;
  // True when the batch ticket (and every one before it) is committed; does not block.
  bool committed(Ticket ticket) const;

 private:
  void run(const QString& path, const StoreOptions& options);
  bool commit(std::vector<Write>& writes);

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;  // work, the stop, or a finished open
  std::condition_variable m_done;  // a commit or a failure
  std::vector<Write> m_queue;
  Ticket m_submitted = 0;
  Ticket m_committed = 0;
  bool m_started = false;
  bool m_stopping = false;
  QString m_failure;
  QString m_connectionName;
  QSqlDatabase m_db;                        // used on the writer's thread only
  WriteStatements* m_statements = nullptr;  // the writer thread's, while it runs
  std::thread m_thread;
};

}  // namespace history
