// HistorySearchDialog: "Поиск по истории", a search over every kept conversation. Each result
// shows the contact, when the message was written and the line that matched; choosing one
// (double click or Enter) asks to open that conversation at that message. "Ещё" brings the next,
// older results.
#pragma once

#include <QDialog>
#include <functional>

#include "history/message.h"

class ConversationHistory;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class HistorySearchDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 50;
  // The name to show for a contact's address.
  using NameOf = std::function<QString(const QString& mail)>;

  HistorySearchDialog(ConversationHistory& history, NameOf nameOf, QWidget* parent = nullptr);

  QLineEdit* field() const { return m_field; }
  QTreeWidget* results() const { return m_results; }
  QPushButton* moreButton() const { return m_more; }

  // Searches for the field's words, the newest results first.
  void search();
  // Adds the next page of older results.
  void searchMore();
  // The result at row: its conversation opens there.
  void choose(int row);

  // The part of text shown for a result: on one line, from a little before the first word that
  // matches, at most about kSnippetLength characters.
  static constexpr int kSnippetLength = 90;
  static QString snippet(const QString& text, const QString& words);

 signals:
  void chosen(const QString& contact, qint64 messageId);

 private:
  void addPage();
  void chooseItem(QTreeWidgetItem* item);

  ConversationHistory& m_history;
  NameOf m_nameOf;
  QLineEdit* m_field;
  QPushButton* m_find;
  QPushButton* m_more;
  QTreeWidget* m_results;
  QLabel* m_summary;
  QString m_words;        // what the results shown are for
  qint64 m_oldestId = 0;  // the oldest result shown
};
