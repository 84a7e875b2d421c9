// HistoryActions: what the contact menu does with a contact's kept conversation: export it to a
// file the user chooses (plain text or HTML) and delete it, after asking.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class ConversationHistory;
class Dialogs;
class QWidget;

class HistoryActions : public QObject {
  Q_OBJECT

 public:
  // ownAddress gives the account's address, the sender of the user's own messages.
  HistoryActions(ConversationHistory& history, Dialogs& dialogs, QWidget* window, std::function<QString()> ownAddress,
                 QObject* parent = nullptr);

  // Asks for a file and writes contact's conversation there. True when it was written.
  bool exportConversation(const QString& contact);
  // Asks, then deletes everything kept of contact's conversation. True when it was deleted.
  bool deleteConversation(const QString& contact);

  // The file name offered for contact's export: the address with only safe characters left.
  static QString suggestedFileName(const QString& contact);

 signals:
  void conversationDeleted(const QString& contact);

 private:
  ConversationHistory& m_history;
  Dialogs& m_dialogs;
  QWidget* m_window;
  std::function<QString()> m_ownAddress;
};
