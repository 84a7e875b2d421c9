/*
 * Locates a supplied file by testing two candidate paths in order.
 */
#include "platform/asset_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

QString assetPath(const QString& relative, const QString& executableDir) {
  const QDir bin(executableDir);
  const QString beside = bin.filePath(relative);
  if (QFileInfo::exists(beside)) return beside;
  // cleanPath resolves the ".." in the text of the path, so a program in /opt/bin looks under
  // /opt/share.
  const QString installed = QDir::cleanPath(bin.filePath(QStringLiteral("../share/kestrix/") + relative));
  if (QFileInfo::exists(installed)) return installed;
  return beside;
}

QString assetPath(const QString& relative) { return assetPath(relative, QCoreApplication::applicationDirPath()); }

}  // namespace platform
