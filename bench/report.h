// Printing figures as "name: value unit", one line each, and the small timing helpers they share.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

void print(const std::string& name, double value, const std::string& unit);
void printNotAvailable(const std::string& name, const std::string& reason);
// Prints `name`.ratio_to_per_packet_floor and .ratio_to_bulk_floor for a time and its two floors.
void printRatios(const std::string& name, double seconds, double perPacketFloor, double bulkFloor);

double median(std::vector<double> values);

// The value of a printed figure's line ("name: value unit"); nothing when the figure is not a
// number, as in "name: n/a (reason)".
std::optional<double> figureValue(const std::string& line);

using Clock = std::chrono::steady_clock;

inline double toSeconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace bench
