// The text codec: UTF-8 against code page 1251 and UTF-16LE, including what arrives ill-formed.
#include "protocol/text_codec.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringDecoder>
#include <algorithm>

#include "protocol/cp1251.h"

namespace {

using protocol::cp1251ToUtf8;
using protocol::utf16leToUtf8;
using protocol::utf8ToCp1251;
using protocol::utf8ToUtf16le;
using protocol::validUtf8;

const std::string kReplacement = "\xEF\xBF\xBD";

// UTF-16LE bytes of a text, as Qt lays them out.
std::string utf16le(const QString& text) {
  std::string out;
  for (const QChar c : text) {
    out.push_back(static_cast<char>(c.unicode() & 0xFF));
    out.push_back(static_cast<char>(c.unicode() >> 8));
  }
  return out;
}

std::string units(std::initializer_list<char16_t> list) {
  std::string out;
  for (const char16_t u : list) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Every byte of the code page decodes as the system's converter decodes it, and each character
// it has goes back to its own byte without loss.
TEST(TextCodec, EveryCp1251ByteGoesToUtf8AndBack) {
  QStringDecoder decoder("windows-1251");
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const std::string byte(1, static_cast<char>(value));
    const QString expected = decoder(QByteArrayView(byte.data(), 1));
    const std::string utf8 = cp1251ToUtf8(byte);
    if (expected.size() != 1 || expected.at(0) == QChar(0xFFFD)) {
      EXPECT_EQ(utf8, kReplacement);  // a byte the code page leaves undefined
      continue;
    }
    EXPECT_EQ(QString::fromStdString(utf8), expected);
    const protocol::LossyText back = utf8ToCp1251(utf8);
    EXPECT_EQ(back.bytes, byte);
    EXPECT_FALSE(back.lost);
  }
  std::string all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
  EXPECT_EQ(QString::fromStdString(cp1251ToUtf8(all)), protocol::fromWire(all));
}

// Texts of many scripts go to UTF-16LE as Qt lays them out and come back exactly; only what code
// page 1251 lacks becomes '?', and the loss is reported.
TEST(TextCodec, TextsOfEveryScriptSurviveUtf16AndLoseOnlyWhatCp1251Lacks) {
  struct Case {
    const char* utf8;
    const char* cp1251;
    bool lost;
  };
  const Case cases[] = {
      {"", "", false},
      {"plain ascii\t\r\n", "plain ascii\t\r\n", false},
      {"Привет, ґанок Ёж №5 €",
       "\xCF\xF0\xE8\xE2\xE5\xF2, \xB4\xE0\xED\xEE\xEA \xA8\xE6 \xB9"
       "5 \x88",
       false},
      {"ok \xE2\x9C\x93 done", "ok ? done", true},  // check mark
      {"\xF0\x9F\x98\x80\xF0\x9F\x91\x8D!",
       "?"
       "?!",
       true},  // two emoji
      {"\xE4\xBD\xA0\xE5\xA5\xBD \xCE\xAC\xCE\xBB\xCF\x86\xCE\xB1",
       "?"
       "? ?"
       "???",
       true},                           // CJK, Greek
      {"\xF4\x8F\xBF\xBF", "?", true},  // U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::string wide = utf8ToUtf16le(c.utf8);
    EXPECT_EQ(wide, utf16le(QString::fromUtf8(c.utf8)));
    EXPECT_EQ(utf16leToUtf8(wide), c.utf8);
    EXPECT_EQ(validUtf8(c.utf8), c.utf8);
    const protocol::LossyText narrow = utf8ToCp1251(c.utf8);
    EXPECT_EQ(narrow.bytes, c.cp1251);
    EXPECT_EQ(narrow.lost, c.lost);
  }
}

// What arrives as UTF-16LE may be anything: each unit that is not part of a character becomes
// one U+FFFD, and the characters around it survive.
TEST(TextCodec, IllFormedUtf16BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf16le;
    std::string utf8;
  };
  const Case cases[] = {
      {"pair", units({u'a', 0xD83D, 0xDE00, u'b'}),
       "a\xF0\x9F\x98\x80"
       "b"},
      {"lone high", units({u'a', 0xD83D, u'b'}), "a" + kReplacement + "b"},
      {"lone low", units({0xDE00, u'b'}), kReplacement + "b"},
      {"high at the end", units({u'a', 0xD83D}), "a" + kReplacement},
      {"pair reversed", units({0xDE00, 0xD83D}), kReplacement + kReplacement},
      {"two highs then low", units({0xD83D, 0xD83D, 0xDE00}), kReplacement + "\xF0\x9F\x98\x80"},
      {"odd length", units({u'a'}) + "b", "a" + kReplacement},
      {"one byte", "\x41", kReplacement},
      {"high then odd byte", units({0xD83D}) + std::string(1, '\0'), kReplacement + kReplacement},
      {"U+FFFF and NUL", units({0xFFFF, 0}), std::string("\xEF\xBF\xBF\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16leToUtf8(c.utf16le), c.utf8);
  }
}

// Ill-formed UTF-8 from the application (or a fuzzer) becomes one U+FFFD for each maximal part
// that could not become a character, in every conversion alike.
TEST(TextCodec, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    int replacements;
    std::string around;  // the valid characters that stay, in order
  };
  const Case cases[] = {
      {"stray continuation",
       "a\x80"
       "b",
       1, "ab"},
      {"overlong slash", "\xC0\xAF", 2, ""},
      {"overlong three bytes", "\xE0\x80\xAF", 3, ""},
      {"encoded surrogate", "\xED\xA0\x80", 3, ""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4, ""},
      {"lead F5", "\xF5\x80", 2, ""},
      {"cut four bytes", "x\xF0\x9F\x98", 1, "x"},
      {"cut then ascii",
       "\xE2\x9C"
       "a",
       1, "a"},
      {"lead then lead", "\xD0\xD0\x9F", 1, "\xD0\x9F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string valid = validUtf8(c.in);
    EXPECT_EQ(utf16leToUtf8(utf8ToUtf16le(c.in)), valid);
    int found = 0;
    std::string rest = valid;
    for (size_t at; (at = rest.find(kReplacement)) != std::string::npos; ++found) rest.erase(at, 3);
    EXPECT_EQ(found, c.replacements);
    EXPECT_EQ(rest, c.around);
    const protocol::LossyText narrow = utf8ToCp1251(c.in);
    EXPECT_TRUE(narrow.lost);
    EXPECT_EQ(std::count(narrow.bytes.begin(), narrow.bytes.end(), '?'), c.replacements);
  }
}

// A status title is cut to the servers' count of UTF-16 units, never inside a character.
TEST(TextCodec, PrefixCountsUtf16UnitsAndKeepsCharactersWhole) {
  EXPECT_EQ(protocol::utf8Prefix("abc", 5), "abc");
  EXPECT_EQ(protocol::utf8Prefix("Привет", 3), "При");
  EXPECT_EQ(protocol::utf8Prefix("ab\xF0\x9F\x98\x80", 3), "ab");  // the emoji takes two units
  EXPECT_EQ(protocol::utf8Prefix("ab\xF0\x9F\x98\x80"
                                 "c",
                                 4),
            "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(protocol::utf8Prefix("abc", 0), "");
}

}  // namespace
