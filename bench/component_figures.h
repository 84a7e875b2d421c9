// Figures of the client component alone (headless, against a BenchServer on 127.0.0.1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

void floodFigures(int runs);
// Seconds for one headless component to take in `flood` (`count` messages, no receipts).
double floodSeconds(const std::vector<uint8_t>& flood, uint32_t count);
void contactListFigures(int runs);
void idleFigures(int seconds);
void outgoingFigures();
void signInLoopbackFigure(int runs);

// Seconds from Connect to OnSuccesAuthorize, one per run, each run a fresh component.
// Sign-in times unpaced (SendGap 0) unless another gap is given.
std::vector<double> signInTimes(uint16_t port, const std::string& mail, const std::string& password, int runs,
                                int sendGap = 0);

inline constexpr unsigned kFloodCount = 100000;
inline constexpr unsigned kGroups = 20;
inline constexpr unsigned kContacts = 10000;
inline constexpr unsigned kOutgoingCount = 100000;

}  // namespace bench
