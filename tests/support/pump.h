// Pumps the Qt event loop (and queued worker hand-offs) until a condition holds or a deadline passes.
#pragma once

#include <functional>

namespace testsupport {

// True when the condition held before the deadline (default: 20 s, generous for sanitizer builds).
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
// Pumps for a while without a condition, to show that something does NOT happen.
void pumpFor(int milliseconds);

}  // namespace testsupport
