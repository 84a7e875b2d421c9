/*
 * Turns a stored message into the text of a mail: headers, an empty line and a base64 body. The
 * message text is first brought to UTF-16LE bytes, taken as they are or converted through
 * wireUnicode, so everything after that step is the same for both forms. Neither function keeps
 * state between calls.
 */
#include "tools/localserver/offline_mail.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <ctime>

#include "tools/localserver/wire_text.h"

namespace localserver {

std::string mailDate(int64_t secondsSinceEpoch) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[40];
  // Built from the fixed tables because strftime would follow the process locale. A four-digit
  // year gives 29 characters, which leaves room in the 40 bytes.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7], parts.tm_mday,
                kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string offlineMail(const std::string& from, int64_t sentAt, uint32_t flags, const std::string& text, bool wide,
                        uint32_t messageId) {
  QByteArray utf16le;
  if (wide) {
    utf16le = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  } else {
    const QString unicode = wireUnicode(text);
    utf16le.reserve(unicode.size() * 2);
    // Low byte first whatever the host's byte order: U+0416 becomes 16 04.
    for (const QChar c : unicode) {
      utf16le.append(static_cast<char>(c.unicode() & 0xFF));
      utf16le.append(static_cast<char>(c.unicode() >> 8));
    }
  }
  const QByteArray base64 = utf16le.toBase64();
  char flagText[9];
  std::snprintf(flagText, sizeof flagText, "%08X", flags);
  std::string mail = "From: " + from + "\r\nDate: " + mailDate(sentAt) + "\r\nX-MRIM-Flags: " + flagText + "\r\n";
  if (messageId != 0) mail += "X-MRIM-Message-Id: " + std::to_string(messageId) + "\r\n";
  mail += "Content-Type: text/plain; charset=UTF-16LE\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  constexpr qsizetype kLine = 76;
  // The break goes before each line but the first, so the mail does not end in CRLF: 200
  // characters give lines of 76, 76 and 48.
  for (qsizetype at = 0; at < base64.size(); at += kLine) {
    if (at > 0) mail += "\r\n";
    mail.append(base64.constData() + at, static_cast<size_t>(std::min(kLine, base64.size() - at)));
  }
  return mail;
}

}  // namespace localserver
