// EventLoop: one thread, one poll() over every watched descriptor, plus one-shot timers.
// Invariant: handlers and timers run only on the thread inside Run(); Post() and Quit() are the only
// calls that other threads (or signal handlers, for Quit) may make.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/unique_fd.h"

namespace localserver {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using IoHandler = std::function<void(short revents)>;
  using TimerId = uint64_t;

  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd for `events` (POLLIN / POLLOUT); replaces an earlier handler for the same fd.
  void Watch(int fd, short events, IoHandler handler);
  void SetEvents(int fd, short events);
  void Unwatch(int fd);

  TimerId AddTimer(int delayMs, std::function<void()> fn);
  void CancelTimer(TimerId id);

  // Runs until Quit(). Safe to call again after it returned.
  void Run();
  // Thread-safe and async-signal-safe.
  void Quit();
  // Thread-safe: runs fn on the loop thread at its next turn.
  void Post(std::function<void()> fn);

  static int64_t NowMs();

 private:
  struct Watched {
    short events = 0;
    uint64_t generation = 0;
    IoHandler handler;
  };
  void RunDue();
  void Wake();
  int NextTimeoutMs() const;

  platform::UniqueFd wake_;
  std::atomic<bool> quit_{false};
  std::map<int, Watched> watched_;
  uint64_t generation_ = 0;
  std::multimap<int64_t, TimerId> deadlines_;
  std::map<TimerId, std::pair<int64_t, std::function<void()>>> timers_;
  TimerId nextTimer_ = 1;
  std::mutex postLock_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace localserver
