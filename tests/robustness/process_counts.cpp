/*
 * Takes a snapshot of what the process holds by counting entries under /proc/self and asking the
 * client's thread and socket classes for their totals, for comparison with another snapshot.
 */
#include "tests/robustness/process_counts.h"

#include <dirent.h>

#include "client/client.h"

namespace robustness {
namespace {
int entries(const char* path) {
  DIR* dir = ::opendir(path);
  // No real count is negative; openFdCount() turns this into -2.
  if (!dir) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}
}  // namespace

int openFdCount() { return entries("/proc/self/fd") - 1; }
int threadCount() { return entries("/proc/self/task"); }

Counts Counts::now() {
  return Counts{openFdCount(), threadCount(), platform::TThread::RunningCount(), TClientSocket::OpenSocketCount()};
}

std::string Counts::text() const {
  return "fds " + std::to_string(fds) + ", threads " + std::to_string(tasks) + ", workers " + std::to_string(workers) +
         ", sockets " + std::to_string(sockets);
}

}  // namespace robustness
