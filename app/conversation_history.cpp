/*
 * Gives one account's conversation data to the window, from the store once its database has opened
 * and from memory otherwise. open() sets everything up for an account and throws away what
 * belonged to the one before. A live recorder is the sign that history works: the store object
 * also exists when opening failed, so the methods test m_recorder before they touch it. Messages
 * reach the store through the recorder, while those of contacts left out come back as signals and
 * are held in m_passing. Drafts and last sent texts are looked up in memory first, then in the
 * store.
 */
#include "app/conversation_history.h"

#include "history/history_path.h"

namespace {

// How many of a left-out contact's messages the session holds in memory.
constexpr int kPassingLimit = 1000;

}  // namespace

ConversationHistory::ConversationHistory(startup::KestrixSignals& events, QObject* parent)
    : QObject(parent), m_events(events) {}

// The recorder works on a reference to the store, so it goes first; the flush then comes after its
// last possible write.
ConversationHistory::~ConversationHistory() {
  m_recorder.reset();
  if (m_store) m_store->flushNow();
}

void ConversationHistory::open(const QString& account, bool enabled) {
  const QString key = account.toLower();
  // Accounts are compared in lower case: opening "Ann" and then "ann" changes nothing, and drafts
  // and passing messages survive.
  if (enabled && m_store && key == m_account) return;
  m_recorder.reset();
  if (m_store) m_store->flushNow();
  m_store.reset();
  // These belong to the account opened before; they go even when the new one keeps no history, or
  // its contacts would see foreign drafts.
  m_drafts.clear();
  m_lastSent.clear();
  m_notKept.clear();
  m_passing.clear();
  m_account = key;
  if (!enabled || account.isEmpty()) return;
  m_store = std::make_unique<history::HistoryStore>(account);
  // Connected ahead of open(), so that a problem raised while the database opens is passed on too.
  connect(m_store.get(), &history::HistoryStore::problem, this, [this](const history::Problem& problem) {
    if (problem.kind == history::Problem::Kind::MovedAside)
      emit this->problem(tr("История была повреждена и отложена в %1; начата новая").arg(problem.movedTo));
    else
      emit this->problem(tr("История не сохраняется: %1").arg(problem.detail));
  });
  // Without a recorder isKept() stays false, and drafts and last sent texts live in memory only.
  if (!m_store->open(history::databasePathFor(account))) return;
  m_notKept = m_store->contactsNotKept();
  m_recorder = std::make_unique<recording::HistoryRecorder>(m_events, *m_store);
  // Reads m_notKept at each call, so a change in setKeptFor counts at once without telling the
  // recorder.
  m_recorder->setKeeps([this](const QString& contact) { return !m_notKept.contains(contact); });
  connect(m_recorder.get(), &recording::HistoryRecorder::deliverySettled, this, &ConversationHistory::deliverySettled);
  connect(m_recorder.get(), &recording::HistoryRecorder::passedBy, this, [this](const history::Message& message) {
    QList<history::Message>& messages = m_passing[message.contact];
    messages.append(message);
    // The 1001st message pushes out the oldest.
    if (messages.size() > kPassingLimit) messages.removeFirst();
  });
  connect(m_recorder.get(), &recording::HistoryRecorder::unkeptSettled, this,
          [this](const QString& contact, quint32 sequence, history::DeliveryState state, quint32 refusalCode) {
            QList<history::Message>& messages = m_passing[contact];
            // Searched from the newest back, and only among outgoing messages still Sending, so
            // one already settled under the same number keeps its state. The signal below goes out
            // even when no message matched.
            for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
              if (it->direction != history::Direction::Outgoing || it->serverId != sequence ||
                  it->state != history::DeliveryState::Sending)
                continue;
              it->state = state;
              it->refusalCode = refusalCode;
              break;
            }
            emit deliverySettled(contact);
          });
}

void ConversationHistory::setKeptFor(const QString& contact, bool kept) {
  if (!isKept() || contact.isEmpty() || kept == isKeptFor(contact)) return;
  if (kept) {
    m_notKept.remove(contact);
    // What was held for the session is dropped here, not moved into the store; keeping begins with
    // the next message.
    m_passing.remove(contact);
  } else {
    m_notKept.insert(contact);
  }
  m_store->setKeptFor(contact, kept);
}

void ConversationHistory::outgoing(const QString& mail, const QString& text, const std::function<void()>& send) {
  // Noted before sending and with or without a recorder, so lastSentText() can answer when history
  // is off.
  m_lastSent.insert(mail, text);
  if (m_recorder)
    m_recorder->outgoing(mail, text, history::Kind::Message, send);
  else
    send();
}

QList<history::Message> ConversationHistory::lastPage(const QString& contact, int limit) {
  if (!m_recorder) return {};
  QList<history::Message> messages = m_store->page(contact, 0, limit);
  const auto passing = m_passing.constFind(contact);
  if (passing != m_passing.constEnd()) {
    messages += passing.value();
    // Both lists together may exceed the limit, and the oldest go: with limit 100, 100 stored and
    // 30 passing messages lose the first 30, leaving 70 stored and 30 passing.
    if (messages.size() > limit) messages.remove(0, messages.size() - limit);
  }
  return messages;
}

QList<history::Message> ConversationHistory::search(const QString& words, const QString& contact, qint64 beforeId,
                                                    int limit, bool prefix) {
  if (!m_recorder) return {};
  return m_store->search(words, contact, beforeId, limit, prefix);
}

qint64 ConversationHistory::countFrom(const QString& contact, qint64 fromId) {
  return m_recorder ? m_store->messageCountFrom(contact, fromId) : 0;
}

QHash<QString, int> ConversationHistory::unreadCounts() {
  return m_recorder ? m_store->unreadCounts() : QHash<QString, int>();
}

std::optional<QString> ConversationHistory::unsentText(const QString& contact, qint64 id) {
  if (!m_recorder || id <= 0) return std::nullopt;
  // Asks for the first message after id - 1, which is id itself if it exists. Otherwise a later
  // message can come back, hence the comparison of ids below.
  const QList<history::Message> found = m_store->pageAfter(contact, id - 1, 1);
  if (found.isEmpty()) return std::nullopt;
  const history::Message& m = found.first();
  if (m.id != id || m.direction != history::Direction::Outgoing || m.kind != history::Kind::Message ||
      m.state != history::DeliveryState::NotSent)
    return std::nullopt;
  return m.text;
}

void ConversationHistory::markRead(const QString& contact) {
  if (m_recorder) m_store->markRead(contact);
}

void ConversationHistory::setDraft(const QString& contact, const QString& text) {
  if (contact.isEmpty()) return;
  // An empty text is stored as well: it hides an older draft in the store, because draft() takes
  // whatever memory holds first.
  m_drafts.insert(contact, text);
  if (m_recorder) m_store->setDraft(contact, text);
}

QString ConversationHistory::draft(const QString& contact) {
  const auto it = m_drafts.constFind(contact);
  if (it != m_drafts.constEnd()) return it.value();
  return m_recorder ? m_store->draft(contact) : QString();
}

QString ConversationHistory::lastSentText(const QString& contact) {
  const auto it = m_lastSent.constFind(contact);
  if (it != m_lastSent.constEnd()) return it.value();
  return m_recorder ? m_store->lastSentText(contact) : QString();
}
