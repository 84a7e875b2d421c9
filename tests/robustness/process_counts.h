// Counts of what a process holds, for tests that show that sessions leave nothing behind.
#pragma once

#include <string>

namespace robustness {

// Open file descriptors (entries of /proc/self/fd, less the one the count itself uses).
int openFdCount();
// Threads of the process (entries of /proc/self/task).
int threadCount();

// Everything a session may hold: descriptors, threads, our worker threads, our sockets.
struct Counts {
  int fds = 0;
  int tasks = 0;
  int workers = 0;
  int sockets = 0;
  static Counts now();
  bool operator==(const Counts&) const = default;
  std::string text() const;
};

}  // namespace robustness
