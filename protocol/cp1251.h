// Code page 1251 at the user-interface boundary: the component keeps wire strings as bytes
// (std::string, code page 1251); windows, console and settings work in Unicode.
#pragma once

#include <QString>
#include <array>
#include <string>

namespace protocol {

// Bytes in code page 1251 to Unicode.
QString fromWire(const std::string& bytes);
// Unicode to code page 1251; characters that the code page lacks become '?'.
std::string toWire(const QString& text);

// The character of each byte; U+FFFD for a byte the code page leaves undefined.
const std::array<char16_t, 256>& cp1251Characters();

}  // namespace protocol
