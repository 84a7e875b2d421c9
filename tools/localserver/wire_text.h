// UTF-8 texts (accounts file, control commands, built-in names) to and from the wire's code page 1251.
#pragma once

#include <QString>
#include <string>

#include "protocol/cp1251.h"

namespace localserver {

inline std::string WireText(const std::string& utf8) {
  return protocol::toWire(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

inline QString WireUnicode(const std::string& wire) { return protocol::fromWire(wire); }

inline std::string Utf8Text(const std::string& wire) { return WireUnicode(wire).toStdString(); }

}  // namespace localserver
