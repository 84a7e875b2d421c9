/*
 * Checks the Russian wording of day separators and delivery states against tables of inputs and
 * expected texts. The current day is passed in, not read from the clock, so results don't depend
 * on when the tests run.
 */
#include "app/history_texts.h"

#include <gtest/gtest.h>

namespace {

using history::DeliveryState;

TEST(HistoryTexts, DaySeparators) {
  const QDate today(2026, 12, 25);
  const struct {
    QDate day;
    const char* text;
  } cases[] = {
      {today, "Сегодня"},
      {QDate(2026, 12, 24), "Вчера"},
      {QDate(2026, 12, 23), "23 декабря 2026"},
      {QDate(2025, 12, 25), "25 декабря 2025"},
      {QDate(2027, 1, 1), "1 января 2027"},  // a clock set back: a date, never "Завтра"
      {QDate(2026, 5, 9), "9 мая 2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::daySeparatorText(c.day, today), QString::fromUtf8(c.text)) << c.text;
  // Yesterday is found by calendar distance, so it holds across a change of year as well.
  EXPECT_EQ(app::daySeparatorText(QDate(2026, 12, 31), QDate(2027, 1, 1)), QStringLiteral("Вчера"));
}

TEST(HistoryTexts, DeliveryStatesInWords) {
  // Four refusal codes have wording of their own; any other, such as 0x8003, is shown as a number
  // in capital hex digits, so an unfamiliar refusal can still be told apart.
  const struct {
    DeliveryState state;
    quint32 code;
    const char* text;
  } cases[] = {
      {DeliveryState::Sending, 0, "отправляется"},
      {DeliveryState::Delivered, 0, "доставлено"},
      {DeliveryState::Refused, 0x8001, "не доставлено: такого пользователя нет"},
      {DeliveryState::Refused, 0x8004, "не доставлено: у сервера нет места для сообщения"},
      {DeliveryState::Refused, 0x8005, "не доставлено: сообщение слишком длинное"},
      {DeliveryState::Refused, 0x8006, "не доставлено: получатель не в сети и не хранит сообщения"},
      {DeliveryState::Refused, 0x8003, "не доставлено: код 0x8003"},
      {DeliveryState::Refused, 0xABCDEF01, "не доставлено: код 0xABCDEF01"},
      {DeliveryState::NotSent, 0, "не отправлено"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::deliveryStateText(c.state, c.code), QString::fromUtf8(c.text)) << c.text;
}

}  // namespace
