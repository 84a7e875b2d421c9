#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bench/report.h"

// Mend: a figure printed as "n/a" (a figure the child could not take) is read as no value instead
// of ending the benchmark run.
TEST(FigureValue, ReadsNumbersAndSkipsWhatIsNotOne) {
  const struct {
    std::string line;
    std::optional<double> value;
  } cases[] = {
      {"contacts.listbox: 44.20 ms", 44.2},
      {"history.rss: 123456 bytes", 123456.0},
      {"contacts.listbox: n/a (the list box was not filled)", std::nullopt},
      {"contacts.listbox:", std::nullopt},
      {"no colon at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bench::figureValue(c.line), c.value);
  }
}
