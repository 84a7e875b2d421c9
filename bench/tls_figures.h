// Figures of TLS against the local service run as a child process: sign-in and incoming flood over
// TLS as ratios to the same runs in the clear, the handshake's own cost, and idle wake-ups with TLS.
#pragma once

namespace bench {

void tlsFigures(int runs);

}  // namespace bench
