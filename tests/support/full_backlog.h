// A listener on 127.0.0.1 that never accepts and whose accept queue is full: a connect to it stays
// unfinished (the kernel drops its SYN), as towards a server too busy to take one more connection.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/unique_fd.h"

namespace testsupport {

class FullBacklogListener {
 public:
  FullBacklogListener();
  uint16_t port() const { return m_port; }
  // True when connections of its own fill the accept queue (as the kernel reports it).
  bool full() const { return m_full; }

 private:
  platform::UniqueFd m_listener;
  std::vector<platform::UniqueFd> m_queued;
  uint16_t m_port = 0;
  bool m_full = false;
};

}  // namespace testsupport
