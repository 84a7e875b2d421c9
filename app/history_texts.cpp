/*
 * Supplies the wording for day headings, delivery states and the note on unkept conversations,
 * worked out from the arguments alone.
 */
#include "app/history_texts.h"

namespace app {

namespace {

QString refusalReason(quint32 code) {
  switch (code) {
    case 0x8001: return QStringLiteral("такого пользователя нет");
    case 0x8004: return QStringLiteral("у сервера нет места для сообщения");
    case 0x8005: return QStringLiteral("сообщение слишком длинное");
    case 0x8006: return QStringLiteral("получатель не в сети и не хранит сообщения");
    // Padded to at least four hex digits: code 5 reads "код 0x0005", and longer codes are shown in
    // full.
    default: return QStringLiteral("код 0x") + QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0'));
  }
}

}  // namespace

QString daySeparatorText(const QDate& day, const QDate& today) {
  if (day == today) return QStringLiteral("Сегодня");
  // addDays() crosses month and year ends, so on 1 January this matches 31 December.
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  static const char16_t* const kMonths[] = {u"января", u"февраля", u"марта",    u"апреля",  u"мая",    u"июня",
                                            u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря"};
  // March is month 3 and index 2. The day must be a valid date, since month() is 0 for an invalid
  // one.
  return QStringLiteral("%1 %2 %3").arg(day.day()).arg(QString::fromUtf16(kMonths[day.month() - 1])).arg(day.year());
}

// refusalCode matters only for Refused; the other states ignore it.
QString deliveryStateText(history::DeliveryState state, quint32 refusalCode) {
  switch (state) {
    case history::DeliveryState::Sending: return QStringLiteral("отправляется");
    case history::DeliveryState::Delivered: return QStringLiteral("доставлено");
    case history::DeliveryState::Refused: return QStringLiteral("не доставлено: ") + refusalReason(refusalCode);
    case history::DeliveryState::NotSent: return QStringLiteral("не отправлено");
  }
  return {};
}

QString notKeptNoteText() { return QStringLiteral("История этой переписки не сохраняется: после выхода её не будет"); }

}  // namespace app
