// Figures of paced sends at the component's default SendGap: a burst takes the gap per packet and
// no more, and a session whose queue is empty costs no wake-ups.
#pragma once

namespace bench {

inline constexpr unsigned kPacedBurst = 1000;

void PacedFigures(int idleSeconds);

}  // namespace bench
