#include "protocol/text_codec.h"

#include <array>
#include <cstdint>
#include <memory>

#include "protocol/cp1251.h"

namespace protocol {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads the character that starts at `at` and returns how many bytes it takes. An ill-formed
// sequence reads as U+FFFD and takes its longest start that could still have become a character,
// at least one byte, so that decoding resumes at the byte that broke it.
size_t decodeUtf8(std::string_view text, size_t at, char32_t& character) {
  const auto lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) {
    character = lead;
    return 1;
  }
  int following = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte; shorter ones are overlong
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // D800..DFFF are not characters
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    character = kReplacement;
    return 1;
  }
  size_t taken = 1;
  for (int i = 0; i < following; ++i, ++taken) {
    if (at + taken >= text.size()) {
      character = kReplacement;
      return taken;
    }
    const auto byte = static_cast<uint8_t>(text[at + taken]);
    if (byte < low || byte > high) {
      character = kReplacement;
      return taken;
    }
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (byte & 0x3F);
  }
  character = value;
  return taken;
}

char* encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Calls ascii(byte) for each ASCII byte and other(character) for every other character of the
// UTF-8 text (U+FFFD for an ill-formed sequence).
template <typename Ascii, typename Other>
void forEachCharacter(std::string_view utf8, Ascii&& ascii, Other&& other) {
  for (size_t at = 0; at < utf8.size();) {
    if (static_cast<uint8_t>(utf8[at]) < 0x80) {
      ascii(utf8[at++]);
      continue;
    }
    char32_t c;
    at += decodeUtf8(utf8, at, c);
    other(c);
  }
}

char* putUnit(char16_t unit, char* out) {
  *out++ = static_cast<char>(unit & 0xFF);
  *out++ = static_cast<char>(unit >> 8);
  return out;
}

// The byte of each character that code page 1251 has above ASCII; 0 for the rest.
const std::array<uint8_t, 0x10000>& cp1251Bytes() {
  static const std::unique_ptr<const std::array<uint8_t, 0x10000>> table = [] {
    auto bytes = std::make_unique<std::array<uint8_t, 0x10000>>();
    bytes->fill(0);
    const std::array<char16_t, 256>& characters = cp1251Characters();
    for (int value = 0x80; value < 256; ++value) {
      const char16_t c = characters[value];
      if (c != kReplacement && c >= 0x80) (*bytes)[c] = static_cast<uint8_t>(value);
    }
    return bytes;
  }();
  return *table;
}

}  // namespace

std::string utf8ToUtf16le(std::string_view utf8) {
  // Each byte gives at most one code unit; a four-byte character gives two.
  std::string out(utf8.size() * 2, '\0');
  char* end = out.data();
  forEachCharacter(
      utf8,
      [&](char ascii) {
        *end++ = ascii;
        *end++ = '\0';
      },
      [&](char32_t c) {
        if (c >= 0x10000) {
          c -= 0x10000;
          end = putUnit(static_cast<char16_t>(0xD800 | (c >> 10)), end);
          end = putUnit(static_cast<char16_t>(0xDC00 | (c & 0x3FF)), end);
        } else {
          end = putUnit(static_cast<char16_t>(c), end);
        }
      });
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

std::string utf16leToUtf8(std::string_view utf16le) {
  const size_t units = utf16le.size() / 2;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf16le.data());
  auto unitAt = [bytes](size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  // A unit gives at most three bytes (a pair gives four); a last odd byte gives a U+FFFD.
  std::string out(units * 3 + 3, '\0');
  char* end = out.data();
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = unitAt(i);
    if (unit < 0x80) {
      *end++ = static_cast<char>(unit);
      // Texts are mostly runs of ASCII: the rest of the run goes without the checks below.
      while (i + 1 < units && bytes[2 * i + 3] == 0 && bytes[2 * i + 2] < 0x80)
        *end++ = static_cast<char>(bytes[2 * (++i)]);
    } else if (unit < 0xD800 || unit > 0xDFFF) {
      end = encodeUtf8(unit, end);
    } else if (unit <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF) {
      const char32_t c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
      end = encodeUtf8(c, end);
      ++i;
    } else {
      end = encodeUtf8(kReplacement, end);
    }
  }
  if (utf16le.size() % 2 != 0) end = encodeUtf8(kReplacement, end);
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

std::string cp1251ToUtf8(std::string_view cp1251) {
  const std::array<char16_t, 256>& characters = cp1251Characters();
  std::string out(cp1251.size() * 3, '\0');
  char* end = out.data();
  for (const char byte : cp1251) {
    if (static_cast<uint8_t>(byte) < 0x80)
      *end++ = byte;
    else
      end = encodeUtf8(characters[static_cast<uint8_t>(byte)], end);
  }
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

LossyText utf8ToCp1251(std::string_view utf8) {
  const std::array<uint8_t, 0x10000>& bytes = cp1251Bytes();
  LossyText result;
  result.bytes.resize(utf8.size());
  char* end = result.bytes.data();
  forEachCharacter(
      utf8, [&](char ascii) { *end++ = ascii; },
      [&](char32_t c) {
        const uint8_t mapped = c < 0x10000 && c != kReplacement ? bytes[c] : 0;
        if (mapped == 0) result.lost = true;
        *end++ = mapped != 0 ? static_cast<char>(mapped) : '?';
      });
  result.bytes.resize(static_cast<size_t>(end - result.bytes.data()));
  return result;
}

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    char32_t c;
    const size_t taken = decodeUtf8(bytes, at, c);
    if (c == kReplacement && !(taken == 3 && bytes.compare(at, 3, "\xEF\xBF\xBD") == 0)) {
      char encoded[4];
      out.append(encoded, encodeUtf8(kReplacement, encoded));
    } else {
      out.append(bytes.substr(at, taken));
    }
    at += taken;
  }
  return out;
}

std::string_view utf8Prefix(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    char32_t c;
    const size_t taken = decodeUtf8(utf8, at, c);
    units += c >= 0x10000 ? 2 : 1;
    if (units > maxUnits) break;
    at += taken;
  }
  return utf8.substr(0, at);
}

}  // namespace protocol
