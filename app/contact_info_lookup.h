// ContactInfoLookup: shows what the server knows of one address. It searches for exactly that
// user and domain and shows the first row in a PersonInfoDialog; an answer found is kept for two
// minutes and shown again without asking, since servers take the same query again within that
// time as a request for the next page (and count every search against a rate limit).
#pragma once

#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/found_person.h"
#include "client/events.h"

class Dialogs;
class QWidget;

namespace startup {
class KestrixSignals;
}

class ContactInfoLookup : public QObject {
  Q_OBJECT

 public:
  ContactInfoLookup(startup::KestrixSignals& events, Dialogs& dialogs, QWidget* parent);

  void lookUp(const QString& mail);
  // The date ages are counted to; today unless set.
  void setToday(const QDate& today) { m_today = today; }

 private:
  struct Known {
    FoundPerson person;
    QElapsedTimer age;
  };

  void answered(Cardinal status, const QStringList& fieldNames, const QList<QStringList>& rows);
  void show(const FoundPerson& person);

  startup::KestrixSignals& m_events;
  Dialogs& m_dialogs;
  QPointer<QWidget> m_parent;
  QString m_pending;  // lower case; empty when no lookup waits
  QHash<QString, Known> m_known;
  QDate m_today = QDate::currentDate();
};
