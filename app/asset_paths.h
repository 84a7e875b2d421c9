// Files supplied with the application, found beside the executable.
#pragma once

#include <QCoreApplication>
#include <QString>

inline QString AssetPath(const QString& relative) {
  return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}
