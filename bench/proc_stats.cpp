/*
 * Reads the kernel's text files under /proc afresh on every call and keeps nothing between calls.
 * The counters go through statusField, whose -1 for a missing file or key is passed on to the
 * caller before any arithmetic.
 */
#include "bench/proc_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace bench {
namespace {
std::string procDir(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

// The value of a "Key:  123 kB"-style line of a status file, or -1.
int64_t statusField(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  const size_t keyLength = std::strlen(key);
  while (std::getline(in, line)) {
    // The colon check stops a key from matching a longer one that begins with it. strtoll then
    // skips the blanks and ends at the unit.
    if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':')
      return std::strtoll(line.c_str() + keyLength + 1, nullptr, 10);
  }
  return -1;
}
}  // namespace

std::set<pid_t> threadIds(pid_t pid) {
  std::set<pid_t> ids;
  DIR* dir = ::opendir((procDir(pid) + "/task").c_str());
  if (!dir) return ids;
  while (dirent* e = ::readdir(dir)) {
    // Passes over "." and ".."; the thread directories are named by their numbers.
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  ::closedir(dir);
  return ids;
}

int64_t contextSwitches(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
  const int64_t v = statusField(path, "voluntary_ctxt_switches");
  const int64_t n = statusField(path, "nonvoluntary_ctxt_switches");
  // One missing counter makes the sum meaningless, so either gives -1.
  return v < 0 || n < 0 ? -1 : v + n;
}

int64_t peakResidentBytes(pid_t pid) {
  const int64_t kb = statusField(procDir(pid) + "/status", "VmHWM");
  // The file counts in units of 1024 bytes: 2048 kB is 2,097,152 bytes.
  return kb < 0 ? -1 : kb * 1024;
}

int64_t residentBytes(pid_t pid) {
  const int64_t kb = statusField(procDir(pid) + "/status", "VmRSS");
  return kb < 0 ? -1 : kb * 1024;
}

double processCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace bench
