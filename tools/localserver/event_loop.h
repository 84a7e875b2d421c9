// EventLoop: one thread, one epoll set over every watched descriptor, plus one-shot timers.
// Invariant: handlers and timers run only on the thread inside run() / runOnce(); post() and quit()
// are the only calls that other threads (or signal handlers, for quit) may make. A turn costs what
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

// Readiness bits handed to handlers and asked for with watch / setEvents.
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
  void watch(int fd, short events, IoHandler handler);
  void setEvents(int fd, short events);
  void unwatch(int fd);
  size_t watchedCount() const { return m_watched.size(); }

  TimerId addTimer(int delayMs, std::function<void()> fn);
  void cancelTimer(TimerId id);

  // Runs until Quit(), at once when Quit() came before. Safe to call again after it returned.
  void run();
  // One turn: waits at most timeoutMs (0: not at all) for descriptors, then runs what is ready and
  // every timer that is due.
  void runOnce(int timeoutMs);
  // Thread-safe and async-signal-safe.
  void quit();
  // Thread-safe: runs fn on the loop thread at its next turn.
  void post(std::function<void()> fn);

  int64_t now() const { return m_clock ? m_clock() : steadyMs(); }
  static int64_t steadyMs();
  // Kept for callers that want the real clock whatever the loop uses.
  static int64_t nowMs() { return steadyMs(); }

 private:
  struct Watched {
    short events = 0;
    uint64_t token = 0;  // new for every Watch, so a reused descriptor is never mistaken for the old one
    bool alwaysReady = false;
    IoHandler handler;
  };
  void runDue();
  void runPosted();
  void dispatch(uint64_t token, short events);
  void wake();
  int nextTimeoutMs(int limitMs) const;

  ClockFn m_clock;
  platform::UniqueFd m_epoll;
  platform::UniqueFd m_wake;
  std::atomic<bool> m_quit{false};
  std::unordered_map<int, Watched> m_watched;
  std::unordered_map<uint64_t, int> m_byToken;
  std::vector<uint64_t> m_alwaysReady;
  uint64_t m_nextToken = 1;
  std::multimap<int64_t, TimerId> m_deadlines;
  std::unordered_map<TimerId, std::pair<int64_t, std::function<void()>>> m_timers;
  TimerId m_nextTimer = 1;
  std::mutex m_postLock;
  std::vector<std::function<void()>> m_posted;
};

}  // namespace localserver
