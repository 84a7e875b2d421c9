/*
 * Pins down two conversions from text to integer. Val reports how far it got and leaves the
 * decision to the caller, while StrToInt takes the whole text as a 32-bit value or throws
 * EConvertError. The table drives Val, and two plain tests cover the limits and the error text of
 * StrToInt.
 */
#include <gtest/gtest.h>

#include "platform/str_to_int.h"

using platform::StrToInt;
using platform::Val;

namespace {

// The stop field is 0 when the whole text was converted, otherwise the position, counted from 1,
// where conversion ended. In "12ab" the letter a is third, so stop is 3; text that runs out gives
// its length plus one, so "" gives 1 and two blanks give 3.
struct ValCase {
  const char* name;
  std::string text;
  int64_t value;
  int stop;
};

const ValCase kValCases[] = {
    {"decimal", "2041", 2041, 0},
    {"leading-blanks", "   42", 42, 0},
    {"minus", "-17", -17, 0},
    {"plus", "+5", 5, 0},
    {"dollar-hex", "$7F9", 0x7F9, 0},
    {"x-hex", "x1f", 0x1F, 0},
    {"X-hex", "X10", 0x10, 0},
    {"0x-hex", "0x10", 0x10, 0},
    {"signed-hex", "-$10", -16, 0},
    {"stops-at-line-feed", "2041\n", 2041, 5},
    {"stops-inside", "12ab", 12, 3},
    {"hex-stops-at-g", "$fg", 0xF, 3},
    {"blank-inside", "1 2", 1, 2},
    {"tab-is-not-a-blank", "\t5", 0, 1},
    {"empty", "", 0, 1},
    {"only-blanks", "  ", 0, 3},
    {"only-sign", "-", 0, 2},
    {"only-prefix", "$", 0, 2},
    {"letters", "abc", 0, 1},
    {"beyond-16-bits", "70000", 70000, 0},
};

void PrintTo(const ValCase& c, std::ostream* os) { *os << c.name; }

class ValTable : public ::testing::TestWithParam<ValCase> {};

TEST_P(ValTable, ValueAndStopPosition) {
  const ValCase& c = GetParam();
  // Starts at a value no row expects, so a Val that leaves it unset fails.
  int stop = -1;
  EXPECT_EQ(Val(c.text, stop), c.value);
  EXPECT_EQ(stop, c.stop);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValTable, ::testing::ValuesIn(kValCases),
                         [](const auto& info) {
                           // GoogleTest allows letters, digits and underscores in these names, so
                           // "x-hex" becomes "x_hex". Names must also stay unique within the
                           // table.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST(StrToInt, AcceptsWholeIntegersOfThirtyTwoBits) {
  EXPECT_EQ(StrToInt("2041"), 2041);
  EXPECT_EQ(StrToInt(" -12"), -12);
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
}

TEST(StrToInt, RejectsWithTheConversionErrorText) {
  // 2147483648 and -2147483649 lie one step outside the 32-bit range whose ends the test above
  // accepts.
  for (const std::string text : {"", "12a", "2041\n", " ", "-", "2147483648", "-2147483649", "99999999999"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
  }
}

}  // namespace
