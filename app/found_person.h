// One person of a search answer: the answer's field names and this row's values in their order,
// read by name (Username, Domain, Nickname, FirstName, LastName, Sex, Birthday, mrim_status...).
#pragma once

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct FoundPerson {
  QStringList fieldNames;
  QStringList values;

  // The value of the named field; empty when the answer has no such field.
  QString value(const QString& name) const;
  // user@domain; empty when the answer names no user.
  QString address() const;
  // First and last name with one space between; either may be missing.
  QString fullName() const;
  // Whole years on `today` from a Birthday of the form YYYY-MM-DD; -1 when it is missing or not a date.
  int age(const QDate& today) const;
  QString sexText() const;
  QString statusText() const;
  // Every field as a caption and a text for the user, in the answer's order; empty values left out.
  QList<QPair<QString, QString>> shownFields(const QDate& today) const;
};
