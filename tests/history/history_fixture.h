// A history database in a temporary folder, and short ways to make messages.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "history/history_store.h"

namespace historytest {

inline const QString kAccount = QStringLiteral("me@kestrix.test");

// The two times differ by five seconds, so a test can tell a swapped sentAt and arrivedAt.
inline history::Message incoming(const QString& contact, const QString& text) {
  history::Message m;
  m.contact = contact;
  m.text = text;
  m.sentAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  m.arrivedAt = QDateTime::fromSecsSinceEpoch(1700000005, Qt::UTC);
  return m;
}

// The sequence goes into serverId, which setDeliveryState() is later matched against while the
// state is Sending.
inline history::Message outgoing(const QString& contact, const QString& text, quint32 sequence) {
  history::Message m = incoming(contact, text);
  m.direction = history::Direction::Outgoing;
  m.serverId = sequence;
  m.state = history::DeliveryState::Sending;
  return m;
}

class HistoryTest : public ::testing::Test {
 protected:
  QString dbPath() const { return m_dir.filePath(QStringLiteral("acct/history.sqlite")); }

  history::HistoryStore& open(const history::StoreOptions& options = {}) {
    m_store = std::make_unique<history::HistoryStore>(kAccount);
    // Connected before open(), so that problems found during the opening are recorded too.
    // Assigning m_store has already destroyed any earlier store, and references to it are no
    // longer valid.
    QObject::connect(m_store.get(), &history::HistoryStore::problem,
                     [this](const history::Problem& p) { m_problems.push_back(p); });
    m_store->open(dbPath(), options);
    return *m_store;
  }
  // Destroys the store (committing what was queued) and opens the same file again.
  history::HistoryStore& reopen() {
    m_store.reset();
    return open();
  }

  // Members are destroyed in reverse order: the store closes first, while m_problems and the
  // folder still exist.
  QTemporaryDir m_dir;
  std::vector<history::Problem> m_problems;
  std::unique_ptr<history::HistoryStore> m_store;
};

}  // namespace historytest
