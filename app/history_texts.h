// The words the window shows for a conversation's history: the separator between two days and
// the state of an outgoing message.
#pragma once

#include <QDate>
#include <QString>

#include "history/message.h"

namespace app {

// "Сегодня", "Вчера", else the date in words: "23 декабря 2026".
QString daySeparatorText(const QDate& day, const QDate& today);

// What became of an outgoing message, for beside its time: "отправляется", "доставлено",
// "не доставлено: <reason>" (the server's status in words where its meaning is known, else its
// number), "не отправлено".
QString deliveryStateText(history::DeliveryState state, quint32 refusalCode);

// The note at the top of a conversation whose messages the user chose not to keep.
QString notKeptNoteText();

}  // namespace app
