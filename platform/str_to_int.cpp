/*
 * Converts text to integers through one scanner, which records magnitude, sign, stop position and
 * a sticky 32-bit overflow mark. Val returns whatever was read along with the stop position, while
 * StrToInt turns a stop or an overflow into an exception.
 */
#include "platform/str_to_int.h"

#include <limits>

namespace platform {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

struct Parsed {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow32 = false;  // the magnitude passed what a 32-bit integer can hold
  int stopPos = 0;
};

// "$1F" gives 31 with stop 0, "12a" gives 12 with stop 3, and an empty text gives stop 1.
Parsed parse(const std::string& text) {
  Parsed r;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    r.negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  bool anyDigit = false;
  for (; i < n; ++i) {
    const int d = base == 16 ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) break;
    anyDigit = true;
    r.magnitude = r.magnitude * base + static_cast<unsigned>(d);
    // Kept once set, because more digits can wrap the 64-bit magnitude back to a small value.
    if (r.magnitude > 0x80000000ull) r.overflow32 = true;
  }
  // Stopping at the end without a single digit is still a stop, reported one past the text.
  if (i < n || !anyDigit) r.stopPos = static_cast<int>(i) + 1;
  return r;
}

}  // namespace

int64_t Val(const std::string& text, int& stopPos) {
  const Parsed r = parse(text);
  stopPos = r.stopPos;
  // Unsigned negation wraps: 5 with a minus becomes 2^64 - 5, which converts to -5.
  const uint64_t value = r.negative ? (0 - r.magnitude) : r.magnitude;
  return static_cast<int64_t>(value);
}

int32_t StrToInt(const std::string& text) {
  const Parsed r = parse(text);
  // 0x80000000 fits only with a minus: "-2147483648" converts, "2147483648" throws.
  const bool fits = !r.overflow32 && (r.negative || r.magnitude <= 0x7FFFFFFFull);
  if (r.stopPos != 0 || !fits) throw EConvertError("'" + text + "' is not a valid integer value");
  return r.negative ? static_cast<int32_t>(0 - static_cast<int64_t>(r.magnitude)) : static_cast<int32_t>(r.magnitude);
}

}  // namespace platform
