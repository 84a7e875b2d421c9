// A code page 1251 string from the wire as an output field: UTF-8, escaped as the line protocol
// says. The code page maps each byte to one character on its own, so the text of every byte is
// worked out once, through the real converter and Escape, and a field is their concatenation: the
// same bytes as Escape(fromWire(...)), without opening a converter per field.
#pragma once

#include <string>
#include <string_view>

namespace cli {

std::string wireField(std::string_view cp1251);
void appendWireField(std::string& out, std::string_view cp1251);

}  // namespace cli
