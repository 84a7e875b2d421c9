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
  uint16_t Port() const { return port_; }
  // True when connections of its own fill the accept queue (as the kernel reports it).
  bool Full() const { return full_; }

 private:
  platform::UniqueFd listener_;
  std::vector<platform::UniqueFd> queued_;
  uint16_t port_ = 0;
  bool full_ = false;
};

}  // namespace testsupport
