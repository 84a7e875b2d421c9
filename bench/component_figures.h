// Figures of the client component alone (headless, against a BenchServer on 127.0.0.1).
#pragma once

namespace bench {

void FloodFigures(int runs);
void ContactListFigures(int runs);
void IdleFigures(int seconds);
void OutgoingFigures();
void SignInLoopbackFigure(int runs);

inline constexpr unsigned kFloodCount = 100000;
inline constexpr unsigned kGroups = 20;
inline constexpr unsigned kContacts = 10000;
inline constexpr unsigned kOutgoingCount = 100000;

}  // namespace bench
