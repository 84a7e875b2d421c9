// Conversion between UTF-8 (terminal, files) and Windows code page 1251 (the wire), through Qt's
// ICU-backed codec. Characters that 1251 cannot hold become '?'.
#pragma once

#include <string>

namespace tools {

std::string Utf8ToWire(const std::string& utf8);
std::string WireToUtf8(const std::string& cp1251);

}  // namespace tools
