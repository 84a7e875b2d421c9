// String-to-integer conversions: leading blanks, a sign, decimal or '$' / 'x' / 'X' / '0x' hex.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hexDigit(char c);

// Reads the number at the start of text. stopPos is the 1-based position of the first character
// that is not part of the number, or 0 when the whole text converted. The value wraps modulo 2^64.
int64_t Val(const std::string& text, int& stopPos);

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws EConvertError "'%s' is not a valid integer value" unless the whole text is an integer
// that fits in 32 bits.
int32_t StrToInt(const std::string& text);

}  // namespace platform
