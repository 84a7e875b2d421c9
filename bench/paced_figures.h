// Figures of paced sends at the component's default SendGap: a burst takes the gap per packet and
// no more, a session whose queue is empty costs no wake-ups, and control traffic and the user's
// messages are not held behind bulk traffic or receipts.
#pragma once

namespace bench {

inline constexpr unsigned kPacedBurst = 1000;
inline constexpr unsigned kPingBurst = 3000;
inline constexpr unsigned kReceiptFlood = 5000;

void pacedFigures(int idleSeconds);
// A ping's delay behind a burst of the user's messages (ratio to the ping period), and a user
// message's delay behind a flood of receipts.
void pacedLaneFigures();

}  // namespace bench
