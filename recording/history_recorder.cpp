/*
 * Turns one session's signals into history records and tracks what becomes of each outgoing
 * message. Incoming signals end in incoming(), which builds a record and either stores it or emits
 * it. An outgoing message waits in m_awaitingStatus under its sequence until settle() takes it out
 * on the first status, failure or disconnect, so later reports for that sequence change nothing.
 */
#include "recording/history_recorder.h"

#include <QDateTime>

namespace recording {

using history::DeliveryState;
using history::Kind;

HistoryRecorder::HistoryRecorder(startup::KestrixSignals& events, history::HistoryStore& store, QObject* parent)
    : QObject(parent), m_events(events), m_store(store) {
  using startup::KestrixSignals;
  auto incomingAs = [this](Kind kind) {
    return [this, kind](Cardinal id, const QString& from, const QString& text) { incoming(id, from, text, kind); };
  };
  connect(&events, &KestrixSignals::message, this, [this](Cardinal id, const QString& from, const QString& text, bool) {
    incoming(id, from, text, Kind::Message);
  });
  connect(&events, &KestrixSignals::offlineMessage, this, incomingAs(Kind::Message));
  connect(&events, &KestrixSignals::authorizationRequested, this, incomingAs(Kind::AuthorizationRequest));
  connect(&events, &KestrixSignals::systemMessage, this, incomingAs(Kind::SystemMessage));
  connect(&events, &KestrixSignals::messageSent, this, [this](Cardinal status, Cardinal id, const QString&) {
    // Status 0 counts as delivered; with status 3, say, the message is settled as Refused and 3 is
    // kept as the refusal code.
    settle(id, status == 0 ? DeliveryState::Delivered : DeliveryState::Refused, status);
  });
  connect(&events, &KestrixSignals::sendFailed, this,
          [this](Cardinal id, const QString&, TSendFailure) { settle(id, DeliveryState::NotSent); });
  // A status that did not come before the session ended never will.
  connect(&events, &KestrixSignals::disconnected, this, [this] {
    // keys() gives a separate list, which the loop needs because settle() erases from the hash as
    // it goes.
    const QList<Cardinal> sequences = m_awaitingStatus.keys();
    for (const Cardinal sequence : sequences) settle(sequence, DeliveryState::NotSent);
  });
}

void HistoryRecorder::incoming(Cardinal messageId, const QString& from, const QString& text, Kind kind) {
  const TKestrix& k = m_events.kestrix();
  history::Message message;
  message.contact = from;
  message.kind = kind;
  message.text = text;
  message.serverId = messageId;
  message.arrivedAt = QDateTime::currentDateTimeUtc();
  // A UIDL marks a stored message, which has its own sending date; without one the arrival time
  // stands for both.
  const std::string& uidl = k.OfflineMessageUIDL();
  if (uidl.empty()) {
    message.sentAt = message.arrivedAt;
  } else {
    message.sentAt = k.OfflineMessageDate();
    message.storedId = QByteArray(uidl.data(), static_cast<qsizetype>(uidl.size()));
  }
  if (!keeps(from)) {
    emit passedBy(message);
    return;
  }
  if (message.storedId.isEmpty())
    m_store.storeIncoming(message, true);
  else
    m_store.storeStoredMessage(message, true);
}

void HistoryRecorder::outgoing(const QString& mail, const QString& text, Kind kind, const std::function<void()>& send) {
  // Read before send(), since this value is taken as the sequence that send() will use and that
  // later reports will carry.
  const Cardinal sequence = m_events.kestrix().Seq();
  history::Message message;
  message.contact = mail;
  message.direction = history::Direction::Outgoing;
  message.kind = kind;
  message.text = text;
  message.serverId = sequence;
  message.sentAt = message.arrivedAt = QDateTime::currentDateTimeUtc();
  message.state = DeliveryState::Sending;
  if (keeps(mail))
    m_store.storeOutgoing(message);
  else
    emit passedBy(message);
  // The entry must exist before send(): a failure signalled from inside send() reaches settle() at
  // once and would be ignored without it.
  m_awaitingStatus.insert(sequence, mail);
  send();
  // If send() has already failed, the entry is gone and this call does nothing, so NotSent is not
  // overwritten.
  if (kind != Kind::Message) settle(sequence, DeliveryState::Delivered);
}

void HistoryRecorder::authorizationGranted(const QString& mail) {
  history::Message message;
  message.contact = mail;
  message.direction = history::Direction::Outgoing;
  message.kind = Kind::AuthorizationAnswer;
  message.sentAt = message.arrivedAt = QDateTime::currentDateTimeUtc();
  message.state = DeliveryState::Delivered;
  if (keeps(mail))
    m_store.storeOutgoing(message);
  else
    emit passedBy(message);
}

void HistoryRecorder::settle(Cardinal sequence, DeliveryState state, quint32 code) {
  const auto it = m_awaitingStatus.find(sequence);
  if (it == m_awaitingStatus.end()) return;
  // Copied out because the erase below destroys the hash's own string, while deliverySettled still
  // needs it.
  const QString contact = it.value();
  const quint32 refusalCode = state == DeliveryState::Refused ? code : 0;
  if (keeps(contact))
    m_store.setDeliveryState(contact, sequence, state, refusalCode);
  else
    emit unkeptSettled(contact, sequence, state, refusalCode);
  m_awaitingStatus.erase(it);
  emit deliverySettled(contact);
}

}  // namespace recording
