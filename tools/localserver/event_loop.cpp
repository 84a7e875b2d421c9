#include "tools/localserver/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace localserver {

namespace {

constexpr uint64_t kWakeToken = 0;
constexpr int kMaxEventsPerTurn = 256;

uint32_t ToEpoll(short events) {
  uint32_t e = 0;
  if (events & kReadable) e |= EPOLLIN;
  if (events & kWritable) e |= EPOLLOUT;
  return e;
}

short FromEpoll(uint32_t e) {
  short events = 0;
  if (e & EPOLLIN) events |= kReadable;
  if (e & EPOLLOUT) events |= kWritable;
  if (e & (EPOLLHUP | EPOLLRDHUP)) events |= kHangUp;
  if (e & EPOLLERR) events |= kError;
  return events;
}

}  // namespace

EventLoop::EventLoop(ClockFn clock)
    : clock_(std::move(clock)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_.valid() || !wake_.valid()) throw std::runtime_error("epoll or eventfd failed");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeToken;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0) throw std::runtime_error("epoll_ctl failed");
}

int64_t EventLoop::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void EventLoop::Watch(int fd, short events, IoHandler handler) {
  Unwatch(fd);
  Watched& w = watched_[fd];
  w.events = events;
  w.token = nextToken_++;
  w.handler = std::move(handler);
  byToken_[w.token] = fd;
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = w.token;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    if (errno != EPERM) throw std::runtime_error("epoll_ctl failed");
    w.alwaysReady = true;
    alwaysReady_.push_back(w.token);
  }
}

void EventLoop::SetEvents(int fd, short events) {
  auto it = watched_.find(fd);
  if (it == watched_.end() || it->second.events == events) return;
  it->second.events = events;
  if (it->second.alwaysReady) return;
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = it->second.token;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::Unwatch(int fd) {
  auto it = watched_.find(fd);
  if (it == watched_.end()) return;
  if (!it->second.alwaysReady) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  byToken_.erase(it->second.token);
  watched_.erase(it);
}

EventLoop::TimerId EventLoop::AddTimer(int delayMs, std::function<void()> fn) {
  const TimerId id = nextTimer_++;
  const int64_t due = Now() + (delayMs < 0 ? 0 : delayMs);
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

int EventLoop::NextTimeoutMs(int limitMs) const {
  if (!alwaysReady_.empty()) return 0;
  int wait = limitMs;
  if (!deadlines_.empty()) {
    const int64_t due = deadlines_.begin()->first - Now();
    const int timer = due <= 0 ? 0 : due > 60000 ? 60000 : static_cast<int>(due);
    if (wait < 0 || timer < wait) wait = timer;
  }
  return wait;
}

void EventLoop::RunDue() {
  const int64_t now = Now();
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

void EventLoop::RunPosted() {
  std::vector<std::function<void()>> posted;
  {
    std::lock_guard<std::mutex> guard(postLock_);
    posted.swap(posted_);
  }
  for (auto& fn : posted) fn();
}

void EventLoop::Dispatch(uint64_t token, short events) {
  // A handler earlier in this turn may have closed (and even reused) the descriptor: the token says.
  auto fd = byToken_.find(token);
  if (fd == byToken_.end()) return;
  auto it = watched_.find(fd->second);
  if (it == watched_.end() || it->second.token != token) return;
  IoHandler handler = it->second.handler;
  handler(events);
}

void EventLoop::RunOnce(int timeoutMs) {
  epoll_event events[kMaxEventsPerTurn];
  const int n = ::epoll_wait(epoll_.get(), events, kMaxEventsPerTurn, NextTimeoutMs(timeoutMs));
  if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_wait failed");
  bool woken = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeToken) woken = true;
  }
  if (woken) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(wake_.get(), &count, sizeof count);
  }
  RunPosted();
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 != kWakeToken) Dispatch(events[i].data.u64, FromEpoll(events[i].events));
  }
  const std::vector<uint64_t> ready = alwaysReady_;
  for (uint64_t token : ready) {
    auto fd = byToken_.find(token);
    if (fd == byToken_.end()) continue;
    Dispatch(token, watched_[fd->second].events);
  }
  alwaysReady_.erase(std::remove_if(alwaysReady_.begin(), alwaysReady_.end(),
                                    [this](uint64_t token) { return !byToken_.count(token); }),
                     alwaysReady_.end());
  RunDue();
}

void EventLoop::Run() {
  // A Quit that came before Run is kept, so a stop asked for at start-up is not lost.
  while (!quit_.load()) RunOnce(-1);
  quit_.store(false);
}

}  // namespace localserver
