/*
 * Tests text against code page 1251 by encoding it and decoding it back, and cuts long text into
 * parts.
 */
#include "app/outgoing_text.h"

#include <QSet>

#include "protocol/cp1251.h"

namespace outgoing {

QString charactersLostInCp1251(const QString& text) {
  QStringList lost;
  QSet<char32_t> seen;
  // Code points, not UTF-16 units, so a surrogate pair is tested and listed as one character.
  for (const char32_t codePoint : text.toUcs4()) {
    if (seen.contains(codePoint)) continue;
    seen.insert(codePoint);
    const QString character = QString::fromUcs4(&codePoint, 1);
    if (protocol::fromWire(protocol::toWire(character)) != character) lost << character;
  }
  return lost.join(QLatin1Char(' '));
}

QString asSentInCp1251(const QString& text) { return protocol::fromWire(protocol::toWire(text)); }

QStringList splitIntoParts(const QString& text, qsizetype maxLength) {
  QStringList parts;
  qsizetype start = 0;
  while (text.size() - start > maxLength) {
    const QStringView room = QStringView(text).mid(start, maxLength);
    qsizetype cut = room.lastIndexOf(QLatin1Char('\n'));
    // A break at index 0 counts as none, since it would yield an empty part. With maxLength 5, "ab
    // cd ef" gives "ab", then "cd ef" fits whole.
    if (cut <= 0) cut = room.lastIndexOf(QLatin1Char(' '));
    if (cut > 0) {
      parts << text.mid(start, cut);
      start += cut + 1;  // the break itself is where one message ends and the next begins
      continue;
    }
    cut = maxLength;
    if (room.at(cut - 1).isHighSurrogate()) --cut;
    parts << text.mid(start, cut);
    start += cut;
  }
  parts << text.mid(start);
  return parts;
}

}  // namespace outgoing
