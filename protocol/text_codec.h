// The one place where a person's text changes encoding: UTF-8 (what the application gives and
// gets), code page 1251 (sessions at protocol 1.13) and UTF-16LE (a person's texts from 1.16 on).
// Every function takes any bytes: a sequence that is not valid in its encoding becomes U+FFFD
// (one for each maximal ill-formed part), so the result is always well formed.
#pragma once

#include <string>
#include <string_view>

namespace protocol {

// A text converted into an encoding that may lack some of its characters.
struct LossyText {
  std::string bytes;
  bool lost = false;  // some character could not be carried and became '?'
};

// UTF-8 to UTF-16LE bytes; characters beyond U+FFFF become surrogate pairs.
std::string utf8ToUtf16le(std::string_view utf8);
// UTF-16LE bytes to UTF-8. A lone surrogate, or a last byte without its partner, becomes U+FFFD.
std::string utf16leToUtf8(std::string_view utf16le);

// Code page 1251 bytes to UTF-8 (a byte the code page leaves undefined becomes U+FFFD).
std::string cp1251ToUtf8(std::string_view cp1251);
// UTF-8 to code page 1251: what the code page lacks, and an ill-formed sequence, become '?'.
LossyText utf8ToCp1251(std::string_view utf8);

// The text with every ill-formed sequence replaced by U+FFFD; valid UTF-8 comes back unchanged.
std::string validUtf8(std::string_view bytes);
// The longest start of a UTF-8 text that holds at most maxUnits UTF-16 code units (what servers
// count) without splitting a character.
std::string_view utf8Prefix(std::string_view utf8, size_t maxUnits);

}  // namespace protocol
