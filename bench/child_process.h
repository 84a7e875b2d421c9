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

  pid_t pid() const { return m_pid; }
  bool running();
  void stop();
  // The next output line that starts with `prefix` (lines before it are dropped); empty when the
  // output ends or the time limit passes first.
  std::string waitForLine(const std::string& prefix, int timeoutMs);
  // Output bytes as they come (first what waitForLine left over); 0 when the output ends or the
  // time limit passes first.
  size_t readOutput(char* buffer, size_t size, int timeoutMs);

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_output = -1;
  int m_input = -1;
  std::string m_buffered;
};

}  // namespace bench
