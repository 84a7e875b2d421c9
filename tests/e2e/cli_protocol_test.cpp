// The console client's line escaping and field splitting, on byte strings.
#include <gtest/gtest.h>

#include "tools/cli/line_protocol.h"

using namespace cli;

TEST(CliLineProtocol, EscapeAndUnescapeRoundTrip) {
  const struct {
    const char* name;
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
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Escape(r.plain), r.escaped);
    EXPECT_EQ(Unescape(r.escaped), r.plain);
  }
}

TEST(CliLineProtocol, MalformedEscapesAreRefused) {
  for (const char* bad : {"\\", "a\\", "\\x", "\\T", "\\0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Unescape(bad).has_value());
    std::string error;
    EXPECT_FALSE(SplitLine(std::string("SendMessage\ta@b\t") + bad, error).has_value());
    EXPECT_NE(error.find("field 3"), std::string::npos) << error;
  }
}

TEST(CliLineProtocol, SplitKeepsEmptyFieldsAndJoinInverts) {
  std::string error;
  const auto fields = SplitLine("RemoveContact\ta@b\t\t0\t0", error);
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (std::vector<std::string>{"RemoveContact", "a@b", "", "0", "0"}));
  EXPECT_EQ(JoinLine({"OnMessage", "1", "a\tb", "x\\y"}), "OnMessage\t1\ta\\tb\tx\\\\y");
  EXPECT_EQ(SplitLine(JoinLine({"x", "a\tb\n", ""}), error), (std::vector<std::string>{"x", "a\tb\n", ""}));
}

TEST(CliLineProtocol, CardinalsAreDecimalAndBounded) {
  EXPECT_EQ(ParseCardinal("0"), 0ul);
  EXPECT_EQ(ParseCardinal("4294967295"), 4294967295ul);
  for (const char* bad : {"", "-1", "+1", "4294967296", "99999999999", "0x10", " 1", "1 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCardinal(bad).has_value());
  }
}
