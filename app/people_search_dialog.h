// PeopleSearchDialog: asks the server for people by address, nickname, name, sex, age and presence,
// shows who was found in a table, gets the next page of the same query with "Ещё", and offers to add a
// found person or to show everything the server said about them.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

#include "client/events.h"

class Dialogs;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class SearchResultModel;

namespace startup {
class KestrixSignals;
}

class PeopleSearchDialog : public QDialog {
  Q_OBJECT

 public:
  using Query = std::map<Cardinal, std::string>;
  // Asked to add a found person: their address and nickname.
  using AddPerson = std::function<void(const QString& mail, const QString& nickname)>;

  PeopleSearchDialog(startup::KestrixSignals& events, Dialogs& dialogs, AddPerson addPerson, QWidget* parent = nullptr);

  QLineEdit* userEdit() const { return m_user; }
  QComboBox* domainBox() const { return m_domain; }
  QLineEdit* nicknameEdit() const { return m_nickname; }
  QLineEdit* firstNameEdit() const { return m_firstName; }
  QLineEdit* lastNameEdit() const { return m_lastName; }
  QComboBox* sexBox() const { return m_sex; }
  QSpinBox* ageFromBox() const { return m_ageFrom; }
  QSpinBox* ageToBox() const { return m_ageTo; }
  QCheckBox* onlineBox() const { return m_online; }
  QPushButton* findButton() const { return m_find; }
  QPushButton* moreButton() const { return m_more; }
  QPushButton* addButton() const { return m_add; }
  QPushButton* infoButton() const { return m_info; }
  QTableView* resultsView() const { return m_results; }
  SearchResultModel* results() const { return m_model; }
  QLabel* answerLabel() const { return m_answer; }

  // The entry as the component's search fields; user and domain split from a whole address typed
  // into the user field. Empty when nothing is asked for.
  Query query() const;
  // The words for a search answer's status (0 none, 2 error, 3 too many searches).
  static QString statusText(Cardinal status);

 private:
  enum class Waiting { Nothing, FirstPage, NextPage };

  void find();
  void findMore();
  void send(const Query& query, Waiting what);
  void answered(Cardinal status, const QStringList& fieldNames, const QList<QStringList>& rows);
  void stopWaiting(const QString& text);
  void selectionChanged();
  void addChosen();
  void showChosen();
  int chosenRow() const;

  startup::KestrixSignals& m_events;
  Dialogs& m_dialogs;
  AddPerson m_addPerson;
  QLineEdit* m_user;
  QComboBox* m_domain;
  QLineEdit* m_nickname;
  QLineEdit* m_firstName;
  QLineEdit* m_lastName;
  QComboBox* m_sex;
  QSpinBox* m_ageFrom;
  QSpinBox* m_ageTo;
  QCheckBox* m_online;
  QPushButton* m_find;
  QPushButton* m_more;
  QPushButton* m_add;
  QPushButton* m_info;
  QTableView* m_results;
  SearchResultModel* m_model;
  QLabel* m_answer;
  Waiting m_waiting = Waiting::Nothing;
  Query m_lastQuery;
};
