// A program run as a child process for a benchmark. Its standard output can be kept on a pipe and
// read line by line; everything else it prints is discarded. Its input is a pipe that stays open
// and empty while it runs. Stopping it (or the destructor) sends
// SIGTERM, then SIGKILL if it has not ended within a short grace, and reaps it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class ChildProcess {
 public:
  // `environment` entries ("NAME=value") are added to this process's environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}, bool keepOutput = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Stop();
  // The next output line that starts with `prefix` (lines before it are dropped); empty when the
  // output ends or the time limit passes first.
  std::string WaitForLine(const std::string& prefix, int timeoutMs);
  // Output bytes as they come (first what WaitForLine left over); 0 when the output ends or the
  // time limit passes first.
  size_t ReadOutput(char* buffer, size_t size, int timeoutMs);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int output_ = -1;
  int input_ = -1;
  std::string buffered_;
};

}  // namespace bench
