// UTF-8 texts (accounts file, control commands, built-in names) to and from the wire's code page
// 1251, and a person's text between the revisions sessions speak: code page 1251 up to 1.15 (up to
// 1.14 for names in the contact list), UTF-16LE from then on.
#pragma once

#include <QString>
#include <string>

#include "protocol/cp1251.h"
#include "protocol/text_codec.h"

namespace localserver {

inline std::string wireText(const std::string& utf8) {
  return protocol::toWire(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

inline QString wireUnicode(const std::string& wire) { return protocol::fromWire(wire); }

inline std::string utf8Text(const std::string& wire) { return wireUnicode(wire).toStdString(); }

// A text held as UTF-16LE (`wide`) or code page 1251, as a session of the other kind takes it:
// unchanged when both are alike, '?' for what code page 1251 lacks.
inline std::string textAs(const std::string& text, bool wide, bool toWide) {
  if (wide == toWide) return text;
  if (toWide) return protocol::utf8ToUtf16le(protocol::cp1251ToUtf8(text));
  return protocol::utf8ToCp1251(protocol::utf16leToUtf8(text)).bytes;
}

}  // namespace localserver
