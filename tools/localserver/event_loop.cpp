#include "tools/localserver/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace localserver {

EventLoop::EventLoop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_.valid()) throw std::runtime_error("eventfd failed");
}

int64_t EventLoop::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void EventLoop::Watch(int fd, short events, IoHandler handler) {
  Watched& w = watched_[fd];
  w.events = events;
  w.generation = ++generation_;
  w.handler = std::move(handler);
}

void EventLoop::SetEvents(int fd, short events) {
  if (auto it = watched_.find(fd); it != watched_.end()) it->second.events = events;
}

void EventLoop::Unwatch(int fd) { watched_.erase(fd); }

EventLoop::TimerId EventLoop::AddTimer(int delayMs, std::function<void()> fn) {
  const TimerId id = nextTimer_++;
  const int64_t due = NowMs() + (delayMs < 0 ? 0 : delayMs);
  deadlines_.emplace(due, id);
  timers_.emplace(id, std::make_pair(due, std::move(fn)));
  return id;
}

void EventLoop::CancelTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto range = deadlines_.equal_range(it->second.first);
  for (auto d = range.first; d != range.second; ++d) {
    if (d->second == id) {
      deadlines_.erase(d);
      break;
    }
  }
  timers_.erase(it);
}

void EventLoop::Wake() {
  const uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can go wrong here.
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void EventLoop::Quit() {
  quit_.store(true);
  Wake();
}

void EventLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> guard(postLock_);
    posted_.push_back(std::move(fn));
  }
  Wake();
}

int EventLoop::NextTimeoutMs() const {
  if (deadlines_.empty()) return -1;
  const int64_t wait = deadlines_.begin()->first - NowMs();
  if (wait <= 0) return 0;
  return wait > 60000 ? 60000 : static_cast<int>(wait);
}

void EventLoop::RunDue() {
  const int64_t now = NowMs();
  // Timers added by a timer run on a later turn, so a zero-delay chain cannot starve the sockets.
  std::vector<TimerId> due;
  for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= now; ++it) due.push_back(it->second);
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier timer of this turn
    std::function<void()> fn = std::move(it->second.second);
    CancelTimer(id);
    fn();
  }
}

void EventLoop::Run() {
  quit_.store(false);
  std::vector<pollfd> fds;
  std::vector<uint64_t> generations;
  while (!quit_.load()) {
    fds.clear();
    generations.clear();
    fds.push_back({wake_.get(), POLLIN, 0});
    generations.push_back(0);
    for (const auto& [fd, w] : watched_) {
      fds.push_back({fd, w.events, 0});
      generations.push_back(w.generation);
    }
    const int n = ::poll(fds.data(), fds.size(), NextTimeoutMs());
    if (n < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t r = ::read(wake_.get(), &count, sizeof count);
    }
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard<std::mutex> guard(postLock_);
      posted.swap(posted_);
    }
    for (auto& fn : posted) fn();
    for (size_t i = 1; i < fds.size() && n > 0; ++i) {
      if (fds[i].revents == 0) continue;
      auto it = watched_.find(fds[i].fd);
      // Skip descriptors closed (or closed and reused) by an earlier handler of this turn.
      if (it == watched_.end() || it->second.generation != generations[i]) continue;
      IoHandler handler = it->second.handler;
      handler(fds[i].revents);
    }
    RunDue();
  }
}

}  // namespace localserver
