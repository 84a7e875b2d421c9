// Figures of the local service under load, run as a child process with 4,000 accounts: sign-in
// p50/p99 for 1,000 and 4,000 clients at once, its memory and CPU with 4,000 online, the cost of one
// status change among them, and messages per second through it.
#pragma once

namespace bench {

void serviceFigures();

}  // namespace bench
