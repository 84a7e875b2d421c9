// Reading the process's own counters from /proc: threads, their context switches, memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>

namespace bench {

std::set<pid_t> threadIds(pid_t pid = 0);  // 0: this process
// voluntary + nonvoluntary context switches of one thread of this process; -1 when it is gone.
int64_t contextSwitches(pid_t tid);
// Peak resident size (VmHWM) of a process in bytes; -1 when it cannot be read.
int64_t peakResidentBytes(pid_t pid = 0);
// Resident size now (VmRSS) of a process in bytes; -1 when it cannot be read.
int64_t residentBytes(pid_t pid = 0);
// CPU time used by this process so far, user and system, in seconds.
double processCpuSeconds();

}  // namespace bench
