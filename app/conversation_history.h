// ConversationHistory: the signed-in account's history as the window uses it: the store and the
// recorder that keeps what the session says in it, the draft and the last sent text per contact
// (kept in memory when history is off or unavailable), and the contacts whose messages the user
// chose not to keep: theirs are held in memory for this session only.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "history/history_store.h"
#include "history/message.h"
#include "recording/history_recorder.h"
#include "startup/kestrix_signals.h"

class ConversationHistory : public QObject {
  Q_OBJECT

 public:
  explicit ConversationHistory(startup::KestrixSignals& events, QObject* parent = nullptr);
  ~ConversationHistory() override;

  // Starts keeping account's history in its database; empty account or !enabled keeps none.
  void open(const QString& account, bool enabled);
  bool isKept() const { return m_recorder != nullptr; }
  // Whether contact's messages go into the history (the user may leave a contact out).
  bool isKeptFor(const QString& contact) const { return isKept() && !m_notKept.contains(contact); }
  // Keeps contact's messages from now on, or stops keeping them; remembered in the history.
  void setKeptFor(const QString& contact, bool kept);
  history::HistoryStore* store() const { return m_store.get(); }

  // Stores an outgoing message (when history is kept) and runs send, which gives it to the component.
  void outgoing(const QString& mail, const QString& text, const std::function<void()>& send);

  // The newest page of contact's conversation, oldest first (for a contact left out, what was kept
  // before, then this session's messages); empty when history is not kept.
  QList<history::Message> lastPage(const QString& contact, int limit = 100);
  // The store's search (newest first); empty when history is not kept.
  QList<history::Message> search(const QString& words, const QString& contact, qint64 beforeId, int limit, bool prefix);
  // How many of contact's kept messages are fromId or newer.
  qint64 countFrom(const QString& contact, qint64 fromId);
  void markRead(const QString& contact);
  // Unread messages per contact, as kept; empty when history is not kept.
  QHash<QString, int> unreadCounts();
  // The text of the kept message id of contact when it is the user's own message and was not sent.
  std::optional<QString> unsentText(const QString& contact, qint64 id);

  void setDraft(const QString& contact, const QString& text);
  QString draft(const QString& contact);
  QString lastSentText(const QString& contact);

 signals:
  // An outgoing message to contact got its final delivery state.
  void deliverySettled(const QString& contact);
  void problem(const QString& text);

 private:
  startup::KestrixSignals& m_events;
  QString m_account;
  std::unique_ptr<history::HistoryStore> m_store;
  std::unique_ptr<recording::HistoryRecorder> m_recorder;
  QHash<QString, QString> m_drafts;
  QHash<QString, QString> m_lastSent;
  QSet<QString> m_notKept;
  QHash<QString, QList<history::Message>> m_passing;  // this session's messages of contacts left out
};
