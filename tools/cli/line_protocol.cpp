/*
 * Turns fields into one line of text and back. joinLine runs each field through escape before
 * putting TABs between them, and splitLine cuts at the TABs before unescape touches a field, so a
 * TAB inside a field never splits it. The functions share no state and report malformed input
 * through an empty optional.
 */
#include "tools/cli/line_protocol.h"

#include "platform/str_to_int.h"

namespace cli {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// code must be below 0x100, because its upper four bits index kHex directly.
void appendHexEscape(std::string& out, unsigned code) {
  out += "\\x";
  out += kHex[code >> 4];
  out += kHex[code & 0xF];
}

// The codes a \xNN may stand for: C0, DEL and C1 (Escape writes TAB, CR and LF with letters).
bool isHexEscaped(unsigned code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

std::string escape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    switch (byte) {
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      appendHexEscape(out, byte);
    } else if (byte == 0xC2 && i + 1 < field.size() && static_cast<unsigned char>(field[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(field[i + 1]) >= 0x80) {
      // Only the second byte is written, and ++i steps over it: C2 85 becomes \x85. C2 A0, a
      // no-break space, fails the range test and passes unchanged.
      appendHexEscape(out, static_cast<unsigned char>(field[++i]));  // U+0080..U+009F in UTF-8
    } else {
      out += field[i];
    }
  }
  return out;
}

std::optional<std::string> unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'x': {
        // i stands on the x, so the digits must lie at i + 1 and i + 2; a field ending in \x1 is
        // refused here.
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = platform::hexDigit(field[i + 1]);
        const int low = platform::hexDigit(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto code = static_cast<unsigned>(high * 16 + low);
        // Codes of ordinary characters are refused, so \x41 is malformed and not a second spelling
        // of A.
        if (!isHexEscaped(code)) return std::nullopt;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else {
          // Puts back the lead byte that escape dropped: \x85 becomes C2 85 again.
          out += '\xC2';
          out += static_cast<char>(code);
        }
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> splitLine(const std::string& line, std::string& error) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    const std::string raw = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    auto field = unescape(raw);
    if (!field) {
      error = "field " + std::to_string(fields.size() + 1) +
              " has a backslash that is not \\\\, \\t, \\r, \\n or \\x followed by a control character's code";
      return std::nullopt;
    }
    fields.push_back(std::move(*field));
    if (tab == std::string::npos) break;
    // A TAB at the end of the line leads to one more, empty field; an empty line gives a single
    // empty field.
    start = tab + 1;
  }
  return fields;
}

std::string joinLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += escape(fields[i]);
  }
  return line;
}

std::optional<unsigned long> parseCardinal(const std::string& text) {
  // 4294967295 has ten digits. Leading zeros count too, so eleven characters are refused even when
  // the number is small.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 0xFFFFFFFFul) return std::nullopt;
  return value;
}

}  // namespace cli
