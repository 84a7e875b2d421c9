/*
 * Formats figures as text lines, reads such a line back into a number, and does the small
 * arithmetic between. Each line is flushed as printed, so it reaches a pipe even if a later figure
 * ends the process.
 */
#include "bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {

void print(const std::string& name, double value, const std::string& unit) {
  const double a = std::fabs(value);
  // Larger values get fewer decimals: 1234.6 prints as 1235, 12.3 as 12.30, 0.5 as 0.500.
  const int decimals = a >= 1000 ? 0 : a >= 100 ? 1 : a >= 1 ? 2 : 3;
  std::printf("%s: %.*f %s\n", name.c_str(), decimals, value, unit.c_str());
  std::fflush(stdout);
}

void printNotAvailable(const std::string& name, const std::string& reason) {
  std::printf("%s: n/a (%s)\n", name.c_str(), reason.c_str());
  std::fflush(stdout);
}

void printRatios(const std::string& name, double seconds, double perPacketFloor, double bulkFloor) {
  // A floor of zero or less drops its ratio instead of dividing by it.
  if (perPacketFloor > 0) print(name + ".ratio_to_per_packet_floor", seconds / perPacketFloor, "x");
  if (bulkFloor > 0) print(name + ".ratio_to_bulk_floor", seconds / bulkFloor, "x");
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // An even count takes the mean of the middle two: 1, 2, 3, 10 gives 2.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<double> figureValue(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const char* start = line.c_str() + colon + 1;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  // "n/a" converts nothing and leaves end at start; strtod does accept "nan" and "inf", hence the
  // second test.
  if (end == start || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace bench
