#include "history/history_export.h"

#include "history/history_store.h"
#include "history/message.h"

namespace history {

QString ExportLine(const Message& message, const QString& ownAddress) {
  const QDateTime when = message.sentAt.isValid() ? message.sentAt : message.arrivedAt;
  const QString sender = message.direction == Direction::Outgoing ? ownAddress : message.contact;
  QString text = message.text;
  text.replace(QLatin1String("\r\n"), QStringLiteral("\u21B5"));
  text.replace(QLatin1Char('\n'), QChar(0x21B5));
  text.replace(QLatin1Char('\r'), QChar(0x21B5));
  return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + sender +
         QStringLiteral(": ") + text + QLatin1Char('\n');
}

bool ExportConversation(HistoryStore& store, const QString& contact, const QString& ownAddress, QIODevice& out) {
  constexpr int kPage = 1000;
  qint64 after = 0;
  for (;;) {
    const QList<Message> messages = store.pageAfter(contact, after, kPage);
    for (const Message& message : messages) {
      if (out.write(ExportLine(message, ownAddress).toUtf8()) < 0) return false;
    }
    if (messages.size() < kPage) return true;
    after = messages.last().id;
  }
}

}  // namespace history
