/*
 * Turns one row of a search answer into text for the user. The row is two parallel lists, and
 * value() finds a field's text by the position of its name; address, full name, age, sex and
 * status are worked out from it on each call, with nothing cached. shownFields() walks both lists
 * in order and puts these texts under translated captions.
 */
#include "app/found_person.h"

#include <QCoreApplication>

#include "protocol/mrim.h"

namespace {

QString tr(const char* text) { return QCoreApplication::translate("FoundPerson", text); }

QString caption(const QString& name) {
  static const struct {
    const char* name;
    const char* caption;
  } kCaptions[] = {{"Username", "Имя пользователя"}, {"Domain", "Домен"},
                   {"Nickname", "Никнейм"},          {"FirstName", "Имя"},
                   {"LastName", "Фамилия"},          {"Sex", "Пол"},
                   {"Birthday", "Дата рождения"},    {"City_id", "Город (код)"},
                   {"Location", "Местонахождение"},  {"Zodiac", "Знак зодиака (номер)"},
                   {"BMonth", "Месяц рождения"},     {"BDay", "День рождения"},
                   {"Country_id", "Страна (код)"},   {"Phone", "Телефон"},
                   {"mrim_status", "Статус"}};
  for (const auto& entry : kCaptions)
    if (name == QLatin1String(entry.name)) return tr(entry.caption);
  // A field that the table doesn't list keeps its protocol name as the caption, so it is still
  // shown.
  return name;
}

}  // namespace

QString FoundPerson::value(const QString& name) const {
  // A repeated name gives its first value; a row with fewer values than names gives an empty
  // string for the rest.
  const qsizetype at = fieldNames.indexOf(name);
  return at >= 0 && at < values.size() ? values[at] : QString();
}

QString FoundPerson::address() const {
  const QString user = value(QStringLiteral("Username"));
  if (user.isEmpty()) return QString();
  const QString domain = value(QStringLiteral("Domain"));
  return domain.isEmpty() ? user : user + QLatin1Char('@') + domain;
}

QString FoundPerson::fullName() const {
  QStringList parts;
  for (const QString& part : {value(QStringLiteral("FirstName")), value(QStringLiteral("LastName"))})
    if (!part.trimmed().isEmpty()) parts << part.trimmed();
  return parts.join(QLatin1Char(' '));
}

int FoundPerson::age(const QDate& today) const {
  const QDate birthday = QDate::fromString(value(QStringLiteral("Birthday")), Qt::ISODate);
  // A birthday later than today counts as unknown too, so the age never comes out negative except
  // for the -1 itself.
  if (!birthday.isValid() || birthday > today) return -1;
  int years = today.year() - birthday.year();
  // Born on 2000-05-20, a person is 23 on 2024-05-19: the years differ by 24, but this year's
  // birthday is still to come.
  if (today.month() < birthday.month() || (today.month() == birthday.month() && today.day() < birthday.day())) --years;
  return years;
}

QString FoundPerson::sexText() const {
  const QString sex = value(QStringLiteral("Sex"));
  if (sex == QLatin1String("1")) return tr("мужской");
  if (sex == QLatin1String("2")) return tr("женский");
  // Other codes are shown as they came; an empty one stays empty, and shownFields() leaves it out.
  return sex;
}

QString FoundPerson::statusText() const {
  const QString text = value(QStringLiteral("mrim_status"));
  bool number = false;
  const uint status = text.toUInt(&number);
  if (!number) return text;
  switch (status) {
    case mrim::STATUS_OFFLINE: return tr("не в сети");
    case mrim::STATUS_ONLINE: return tr("в сети");
    case mrim::STATUS_AWAY: return tr("отошёл");
    // The flag is tested as a bit because it may be combined with others; any other number counts
    // as online.
    default: return (status & mrim::STATUS_FLAG_INVISIBLE) != 0 ? tr("невидимый") : tr("в сети");
  }
}

QList<QPair<QString, QString>> FoundPerson::shownFields(const QDate& today) const {
  QList<QPair<QString, QString>> shown;
  const QString mail = address();
  // The joined address goes first, and Username and Domain still follow as rows of their own.
  if (!mail.isEmpty()) shown.append({tr("Адрес"), mail});
  for (qsizetype at = 0; at < fieldNames.size() && at < values.size(); ++at) {
    const QString& name = fieldNames[at];
    QString text = values[at];
    if (name == QLatin1String("Sex")) text = sexText();
    if (name == QLatin1String("mrim_status")) text = statusText();
    if (text.trimmed().isEmpty()) continue;
    shown.append({caption(name), text});
    if (name == QLatin1String("Birthday") && age(today) >= 0)
      shown.append({tr("Возраст"), QString::number(age(today))});
  }
  return shown;
}
