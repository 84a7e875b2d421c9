// EventLoop: one thread, one epoll set over every watched descriptor, plus one-shot timers.
// Invariant: handlers and timers run only on the thread inside Run() / RunOnce(); Post() and Quit()
// are the only calls that other threads (or signal handlers, for Quit) may make. A turn costs what
// its ready descriptors cost, not what is watched.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"

namespace localserver {

// Readiness bits handed to handlers and asked for with Watch / SetEvents.
inline constexpr short kReadable = 0x1;
inline constexpr short kWritable = 0x4;
inline constexpr short kHangUp = 0x10;
inline constexpr short kError = 0x8;

class EventLoop {
 public:
  using IoHandler = std::function<void(short events)>;
  using TimerId = uint64_t;
  // Milliseconds on a monotonic scale; tests and fuzz targets give their own clock.
  using ClockFn = std::function<int64_t()>;

  explicit EventLoop(ClockFn clock = {});
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd for `events` (kReadable / kWritable); replaces an earlier handler for the same fd.
  // Descriptors epoll cannot watch (regular files, /dev/null) count as always ready.
  void Watch(int fd, short events, IoHandler handler);
  void SetEvents(int fd, short events);
  void Unwatch(int fd);
  size_t WatchedCount() const { return watched_.size(); }

  TimerId AddTimer(int delayMs, std::function<void()> fn);
  void CancelTimer(TimerId id);

  // Runs until Quit(), at once when Quit() came before. Safe to call again after it returned.
  void Run();
  // One turn: waits at most timeoutMs (0: not at all) for descriptors, then runs what is ready and
  // every timer that is due.
  void RunOnce(int timeoutMs);
  // Thread-safe and async-signal-safe.
  void Quit();
  // Thread-safe: runs fn on the loop thread at its next turn.
  void Post(std::function<void()> fn);

  int64_t Now() const { return clock_ ? clock_() : SteadyMs(); }
  static int64_t SteadyMs();
  // Kept for callers that want the real clock whatever the loop uses.
  static int64_t NowMs() { return SteadyMs(); }

 private:
  struct Watched {
    short events = 0;
    uint64_t token = 0;  // new for every Watch, so a reused descriptor is never mistaken for the old one
    bool alwaysReady = false;
    IoHandler handler;
  };
  void RunDue();
  void RunPosted();
  void Dispatch(uint64_t token, short events);
  void Wake();
  int NextTimeoutMs(int limitMs) const;

  ClockFn clock_;
  platform::UniqueFd epoll_;
  platform::UniqueFd wake_;
  std::atomic<bool> quit_{false};
  std::unordered_map<int, Watched> watched_;
  std::unordered_map<uint64_t, int> byToken_;
  std::vector<uint64_t> alwaysReady_;
  uint64_t nextToken_ = 1;
  std::multimap<int64_t, TimerId> deadlines_;
  std::unordered_map<TimerId, std::pair<int64_t, std::function<void()>>> timers_;
  TimerId nextTimer_ = 1;
  std::mutex postLock_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace localserver
