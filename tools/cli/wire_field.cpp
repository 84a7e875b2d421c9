/*
 * Builds an output field from wire bytes by copying plain runs whole and looking up the rest in a
 * table of ready escaped texts.
 */
#include "tools/cli/wire_field.h"

#include <array>

#include "protocol/cp1251.h"
#include "tools/cli/line_protocol.h"

namespace cli {
namespace {

struct ByteTexts {
  std::array<std::string, 256> text;
  ByteTexts() {
    for (int b = 0; b < 256; ++b)
      text[b] = escape(protocol::fromWire(std::string(1, static_cast<char>(b))).toStdString());
  }
};

}  // namespace

void appendWireField(std::string& out, std::string_view cp1251) {
  // Built at the first call and kept from then on; the language makes this initialization happen
  // once even with several threads.
  static const ByteTexts kTable;
  const char* p = cp1251.data();
  const char* const end = p + cp1251.size();
  while (p < end) {
    // Printable ASCII stands as it is: copied a run at a time.
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x7F && *p != '\\')
      ++p;
    out.append(run, static_cast<size_t>(p - run));
    // Reached for a control byte, a backslash or a byte from 0x7F up: 0x09 adds the two characters
    // \t.
    if (p < end) out += kTable.text[static_cast<unsigned char>(*p++)];
  }
}

std::string wireField(std::string_view cp1251) {
  std::string out;
  appendWireField(out, cp1251);
  return out;
}

}  // namespace cli
