/*
 * Starts a program with posix_spawn, reads its standard output through a pipe and ends it.
 * m_buffered holds output already read from the pipe but not yet handed out, so readOutput goes on
 * where waitForLine stopped. m_reaped records that waitpid has collected the child; from then on
 * the pid may belong to another process, so it is not signalled again.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, bool keepOutput) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Pointers are taken only once env is complete: a growing vector moves its strings, and short
  // ones carry their characters along.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its input stays open and empty: a console program that quits at the end of its input keeps running.
  int inputFds[2] = {-1, -1};
  // O_CLOEXEC keeps the child from inheriting the original pipe ends; the copies that dup2 makes
  // on 0 and 1 do not carry the flag and stay open.
  if (::pipe2(inputFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_adddup2(&actions, inputFds[0], 0);
  int pipeFds[2] = {-1, -1};
  if (keepOutput) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inputFds[0]);
  m_input = inputFds[1];
  // The parent must give up its copy of the write end, or read would not see the end of the output
  // after the child exits.
  if (keepOutput) {
    ::close(pipeFds[1]);
    m_output = pipeFds[0];
  }
  // posix_spawn returns the error number itself, hence strerror(rc). A constructor that throws
  // gets no destructor call, so the pipes are closed here.
  if (rc != 0) {
    ::close(m_input);
    if (m_output >= 0) ::close(m_output);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  stop();
  if (m_output >= 0) ::close(m_output);
  if (m_input >= 0) ::close(m_input);
}

// Lines without the prefix are used up and lost to later calls. With "ready\nport 5" buffered and
// the prefix "port", "ready" is dropped and "port 5" waits for its newline. An empty result means
// a timeout, the end of the output, a read error or output that was not kept.
std::string ChildProcess::waitForLine(const std::string& prefix, int timeoutMs) {
  if (m_output < 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl;
    while ((nl = m_buffered.find('\n')) != std::string::npos) {
      std::string line = m_buffered.substr(0, nl);
      m_buffered.erase(0, nl + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    // Worked out anew each round, so output that keeps trickling in does not stretch the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return {};
    pollfd p{m_output, POLLIN, 0};
    // A timed-out or interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(m_output, chunk, sizeof chunk);
    if (n <= 0) return {};
    m_buffered.append(chunk, static_cast<size_t>(n));
  }
}

// Buffered bytes go first and the pipe is left alone that time: with 10 buffered and a size of 4,
// it returns 4 and keeps 6. Zero stands for a timeout, the end of the output and an error alike.
size_t ChildProcess::readOutput(char* buffer, size_t size, int timeoutMs) {
  if (!m_buffered.empty()) {
    const size_t n = std::min(size, m_buffered.size());
    std::memcpy(buffer, m_buffered.data(), n);
    m_buffered.erase(0, n);
    return n;
  }
  if (m_output < 0) return 0;
  pollfd p{m_output, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return 0;
  const ssize_t n = ::read(m_output, buffer, size);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool ChildProcess::running() {
  if (m_reaped) return false;
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended. That
  // collects the child, which works only once, hence the flag.
  if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_reaped = true;
  return !m_reaped;
}

void ChildProcess::stop() {
  if (!running()) return;
  ::kill(m_pid, SIGTERM);
  // Allows about two seconds, 200 waits of 10 ms, and leaves early because running() collects the
  // child as soon as it exits. SIGKILL cannot be caught, so the blocking waitpid below can count
  // on an end.
  for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running()) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_reaped = true;
  }
}

}  // namespace bench
