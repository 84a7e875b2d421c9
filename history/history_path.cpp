/*
 * Turns an account name into a folder name and places the database path under the user's data
 * folder, without creating anything on disk.
 */
#include "history/history_path.h"

#include <QDir>
#include <QStandardPaths>

namespace history {

namespace {

bool keptAsIs(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' || c == '_' || c == '-' || c == '+';
}

}  // namespace

// Works on UTF-8 bytes, so ".Bob/x@Test" becomes "%2Ebob%2Fx@test". A '%' is itself written as
// %25, so it cannot be mistaken for an escape.
QString accountFolderName(const QString& account) {
  static const char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = account.toUtf8();
  QString name;
  name.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (keptAsIs(c) && !(i == 0 && c == '.')) {
      name += QLatin1Char(c);
    } else {
      // A plain char may be negative, and its shifted value would then index outside kHex.
      const auto byte = static_cast<unsigned char>(c);
      name += QLatin1Char('%');
      name += QLatin1Char(kHex[byte >> 4]);
      name += QLatin1Char(kHex[byte & 0x0F]);
    }
  }
  // An empty name would put the database directly in the Kestrix folder.
  if (name.isEmpty()) name = QStringLiteral("%00");
  return name;
}

QString databasePathFor(const QString& account) {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(data).filePath(QStringLiteral("Kestrix/") + accountFolderName(account) +
                             QStringLiteral("/history.sqlite"));
}

}  // namespace history
