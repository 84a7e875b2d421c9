// HistoryRecorder: keeps what one session says in the account's history. Incoming messages,
// authorization requests and system messages are stored as they come; a stored message is
// committed before its handler returns, so before the component deletes it on the server, and one
// handed over again (the same 8-byte UIDL) is not stored twice. Outgoing messages are stored as
// they go (outgoing()) and their delivery state follows the server's status, the send queue's
// failures and the end of the session. Typing notices are not stored.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

#include "client/client.h"
#include "history/history_store.h"
#include "startup/kestrix_signals.h"

namespace recording {

class HistoryRecorder : public QObject {
  Q_OBJECT

 public:
  HistoryRecorder(startup::KestrixSignals& events, history::HistoryStore& store, QObject* parent = nullptr);

  // Stores a message and runs send, which gives it to the component (SendMessage or
  // SendAuthorizeRequest) as its next sequence. An authorization request gets no status: it is
  // delivered unless the send failed at once.
  void outgoing(const QString& mail, const QString& text, history::Kind kind, const std::function<void()>& send);
  // An authorization granted to mail.
  void authorizationGranted(const QString& mail);
  // Which contacts' messages are stored (all of them unless this says otherwise). The others go
  // out through passedBy and unkeptSettled instead.
  void setKeeps(std::function<bool(const QString&)> keeps) { m_keeps = std::move(keeps); }

 signals:
  // An outgoing message to contact got its final state (kept in the store).
  void deliverySettled(const QString& contact);
  // A message of a contact whose messages are not stored, as it would have been stored.
  void passedBy(const history::Message& message);
  // The final state of an outgoing message that was not stored (sequence as in passedBy's serverId).
  void unkeptSettled(const QString& contact, quint32 sequence, history::DeliveryState state, quint32 refusalCode);

 private:
  void incoming(Cardinal messageId, const QString& from, const QString& text, history::Kind kind);
  void settle(Cardinal sequence, history::DeliveryState state, quint32 code = 0);

  startup::KestrixSignals& m_events;
  history::HistoryStore& m_store;
  bool keeps(const QString& contact) const { return !m_keeps || m_keeps(contact); }

  std::function<bool(const QString&)> m_keeps;
  QHash<Cardinal, QString> m_awaitingStatus;  // sequence -> contact, of messages still "sending"
};

}  // namespace recording
