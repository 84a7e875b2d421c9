/*
 * Reads a contact's stored messages page by page and writes each to a device as a text line or an
 * HTML paragraph. exportConversation picks the formatter and uses the last id of one page as the
 * start of the next, so no more than one page of messages is held at a time. Output goes out as it
 * is made: when a write fails, what was written before it stays in the device.
 */
#include "history/history_export.h"

#include "history/history_store.h"
#include "history/message.h"

namespace history {

QString exportLine(const Message& message, const QString& ownAddress) {
  const QDateTime when = message.sentAt.isValid() ? message.sentAt : message.arrivedAt;
  const QString sender = message.direction == Direction::Outgoing ? ownAddress : message.contact;
  QString text = message.text;
  // The pair goes first; otherwise one CRLF would become two marks.
  text.replace(QLatin1String("\r\n"), QStringLiteral("\u21B5"));
  text.replace(QLatin1Char('\n'), QChar(0x21B5));
  text.replace(QLatin1Char('\r'), QChar(0x21B5));
  return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + sender +
         QStringLiteral(": ") + text + QLatin1Char('\n');
}

namespace {

QString htmlEntry(const Message& message, const QString& ownAddress) {
  const QDateTime when = message.sentAt.isValid() ? message.sentAt : message.arrivedAt;
  const bool sent = message.direction == Direction::Outgoing;
  // Escaping comes before the line breaks are replaced, or the br tags would be escaped as well.
  QString text = message.text.toHtmlEscaped();
  text.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
  text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
  text.replace(QLatin1Char('\r'), QLatin1String("<br>"));
  // The arg overload with several strings fills the places in one pass, so a "%1" typed in a
  // message stays as it is.
  return QStringLiteral("<p class=\"%1\"><span class=\"time\">%2</span> <b>%3</b>: %4</p>\n")
      .arg(sent ? QStringLiteral("sent") : QStringLiteral("received"),
           when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
           (sent ? ownAddress : message.contact).toHtmlEscaped(), text);
}

}  // namespace

bool exportConversation(HistoryStore& store, const QString& contact, const QString& ownAddress, QIODevice& out,
                        ExportFormat format) {
  const bool html = format == ExportFormat::Html;
  if (html) {
    const QString title = contact.toHtmlEscaped();
    const QString head = QStringLiteral(
                             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>\n"
                             "<style>.time{color:#707070}.sent b{color:#0000a0}.received b{color:#a00000}</style>"
                             "</head><body>\n<h1>%1</h1>\n")
                             .arg(title);
    if (out.write(head.toUtf8()) < 0) return false;
  }
  constexpr int kPage = 1000;
  qint64 after = 0;
  // A short page ends the loop: 2500 messages come as 1000, 1000 and 500. Exactly 1000 cost one
  // more, empty page. The start at 0 relies on ids being positive.
  for (;;) {
    const QList<Message> messages = store.pageAfter(contact, after, kPage);
    for (const Message& message : messages) {
      const QString entry = html ? htmlEntry(message, ownAddress) : exportLine(message, ownAddress);
      if (out.write(entry.toUtf8()) < 0) return false;
    }
    if (messages.size() < kPage) break;
    after = messages.last().id;
  }
  return !html || out.write("</body></html>\n") >= 0;
}

}  // namespace history
