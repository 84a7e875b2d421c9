// The console client's line escaping and field splitting, on byte strings.
#include <gtest/gtest.h>

#include "protocol/cp1251.h"
#include "tools/cli/line_protocol.h"
#include "tools/cli/wire_field.h"

using namespace cli;

TEST(CliLineProtocol, EscapeAndUnescapeRoundTrip) {
  const struct {
    const char* name;
    // Held as std::string so that a row can contain a NUL byte; that row passes its length, 5,
    // because a bare literal would end at the NUL.
    std::string plain;
    std::string escaped;
  } rows[] = {
      {"plain", "hello", "hello"},
      {"empty", "", ""},
      {"tab", "a\tb", "a\\tb"},
      {"newline-and-cr", "a\r\nb", "a\\r\\nb"},
      {"backslash", "C:\\dir", "C:\\\\dir"},
      {"backslash-before-t", "\\t", "\\\\t"},
      {"utf8", "Привет", "Привет"},
      // Control characters a terminal would act on: a title change, a bell, a NUL, a screen clear.
      {"esc-title-bel", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"nul-vt-ff", std::string("a\0b\x0B\x0C", 5), "a\\x00b\\x0B\\x0C"},
      {"del", "x\x7F", "x\\x7F"},
      {"c1-csi-and-sos",
       "\xC2\x9B"
       "2J\xC2\x98",
       "\\x9B2J\\x98"},  // U+009B, U+0098 (cp1251 0x98)
      {"c1-bounds", "\xC2\x80\xC2\x9F", "\\x80\\x9F"},
      {"latin1-after-c1-stays", "\xC2\xA0\xC2\xAB", "\xC2\xA0\xC2\xAB"},  // NBSP, «
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(escape(r.plain), r.escaped);
    // The result is an optional, so a refused line compares unequal to the plain text and fails
    // here without a separate check.
    EXPECT_EQ(unescape(r.escaped), r.plain);
  }
}

TEST(CliLineProtocol, MalformedEscapesAreRefused) {
  // "\x41" and "\xA0" have valid hex digits but name characters that escape leaves as they are, so
  // they are refused along with the badly formed ones.
  for (const char* bad : {"\\", "a\\", "\\x", "\\T", "\\0", "\\x1", "\\xZZ", "\\x41", "\\xA0", "\\x 1B"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(unescape(bad).has_value());
    std::string error;
    EXPECT_FALSE(splitLine(std::string("SendMessage\ta@b\t") + bad, error).has_value());
    // Fields are counted from 1 with the command name as the first, which makes the malformed text
    // field 3.
    EXPECT_NE(error.find("field 3"), std::string::npos) << error;
  }
}

TEST(CliLineProtocol, NoControlByteSurvivesEscaping) {
  std::string every;
  for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  // UTF-8 writes U+0080 to U+009F as 0xC2 followed by the code point's own value, so U+009B is C2
  // 9B.
  for (int c = 0x80; c < 0xA0; ++c) every += std::string{'\xC2', static_cast<char>(c)};
  const std::string escaped = escape(every);
  for (size_t i = 0; i < escaped.size(); ++i) {
    const auto b = static_cast<unsigned char>(escaped[i]);
    EXPECT_FALSE(b < 0x20 || b == 0x7F) << "byte " << int(b) << " at " << i;
    // 0xC2 also leads printable characters such as U+00A0, so the byte after it decides: below
    // 0xA0 the pair is a control character.
    if (b == 0xC2 && i + 1 < escaped.size()) {
      EXPECT_GE(static_cast<unsigned char>(escaped[i + 1]), 0xA0u) << i;
    }
  }
  EXPECT_EQ(unescape(escaped), every);
}

// The console client's fast path for wire strings gives the bytes of the converter and Escape.
TEST(CliLineProtocol, WireFieldIsTheConvertedTextEscaped) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (const std::string& wire : {every, std::string("\xCF\xF0\xE8\xE2\xE5\xF2\t\x1B\x98\\"), std::string()}) {
    EXPECT_EQ(wireField(wire), escape(protocol::fromWire(wire).toStdString()));
  }
}

TEST(CliLineProtocol, SplitKeepsEmptyFieldsAndJoinInverts) {
  std::string error;
  const auto fields = splitLine("RemoveContact\ta@b\t\t0\t0", error);
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (std::vector<std::string>{"RemoveContact", "a@b", "", "0", "0"}));
  EXPECT_EQ(joinLine({"OnMessage", "1", "a\tb", "x\\y"}), "OnMessage\t1\ta\\tb\tx\\\\y");
  // The joined line ends in a tab, and that tab opens an empty last field which the split has to
  // keep.
  EXPECT_EQ(splitLine(joinLine({"x", "a\tb\n", ""}), error), (std::vector<std::string>{"x", "a\tb\n", ""}));
}

TEST(CliLineProtocol, CardinalsAreDecimalAndBounded) {
  EXPECT_EQ(parseCardinal("0"), 0ul);
  EXPECT_EQ(parseCardinal("4294967295"), 4294967295ul);
  // 4294967296 is one more than 32 bits can hold; signs, spaces and a hex prefix are refused too,
  // not skipped.
  for (const char* bad : {"", "-1", "+1", "4294967296", "99999999999", "0x10", " 1", "1 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseCardinal(bad).has_value());
  }
}
