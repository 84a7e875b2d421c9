/*
 * Waits on an epoll set and works through each turn in a fixed order: posted functions, handlers
 * of ready descriptors, handlers of descriptors epoll refused, then due timers. Every watch gets a
 * fresh token, which epoll carries instead of the descriptor; m_byToken leads from it back to the
 * entry in m_watched. A timer is held twice, by deadline in m_deadlines and by id in m_timers, and
 * both change together. Other threads reach the loop through m_posted, under its lock, or m_quit,
 * and then write to the eventfd to end the wait.
 */
#include "tools/localserver/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace localserver {

namespace {

// Reserved for the eventfd; m_nextToken starts at 1, so no watched descriptor gets it.
constexpr uint64_t kWakeToken = 0;
constexpr int kMaxEventsPerTurn = 256;

uint32_t toEpoll(short events) {
  uint32_t e = 0;
  if (events & kReadable) e |= EPOLLIN;
  if (events & kWritable) e |= EPOLLOUT;
  return e;
}

// epoll reports EPOLLHUP and EPOLLERR even when they were not asked for, so a handler can receive
// kHangUp or kError whatever it passed to watch.
short fromEpoll(uint32_t e) {
  short events = 0;
  if (e & EPOLLIN) events |= kReadable;
  if (e & EPOLLOUT) events |= kWritable;
  if (e & (EPOLLHUP | EPOLLRDHUP)) events |= kHangUp;
  if (e & EPOLLERR) events |= kError;
  return events;
}

}  // namespace

EventLoop::EventLoop(ClockFn clock)
    : m_clock(std::move(clock)),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!m_epoll.valid() || !m_wake.valid()) throw std::runtime_error("epoll or eventfd failed");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeToken;
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), &ev) != 0) throw std::runtime_error("epoll_ctl failed");
}

int64_t EventLoop::steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void EventLoop::watch(int fd, short events, IoHandler handler) {
  unwatch(fd);
  Watched& w = m_watched[fd];
  w.events = events;
  w.token = m_nextToken++;
  w.handler = std::move(handler);
  m_byToken[w.token] = fd;
  epoll_event ev{};
  ev.events = toEpoll(events);
  ev.data.u64 = w.token;
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    // EPERM is how epoll refuses regular files and the like; such a watch is served from
    // m_alwaysReady by runOnce instead.
    if (errno != EPERM) throw std::runtime_error("epoll_ctl failed");
    w.alwaysReady = true;
    m_alwaysReady.push_back(w.token);
  }
}

void EventLoop::setEvents(int fd, short events) {
  auto it = m_watched.find(fd);
  if (it == m_watched.end() || it->second.events == events) return;
  it->second.events = events;
  // The kernel knows nothing of this descriptor; runOnce hands its handler the mask stored above.
  if (it->second.alwaysReady) return;
  epoll_event ev{};
  ev.events = toEpoll(events);
  ev.data.u64 = it->second.token;
  ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::unwatch(int fd) {
  auto it = m_watched.find(fd);
  if (it == m_watched.end()) return;
  // The token of an always-ready descriptor stays in m_alwaysReady for now; runOnce sweeps it out
  // once m_byToken no longer knows it.
  if (!it->second.alwaysReady) ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
  m_byToken.erase(it->second.token);
  m_watched.erase(it);
}

EventLoop::TimerId EventLoop::addTimer(int delayMs, std::function<void()> fn) {
  const TimerId id = m_nextTimer++;
  const int64_t due = now() + (delayMs < 0 ? 0 : delayMs);
  m_deadlines.emplace(due, id);
  m_timers.emplace(id, std::make_pair(due, std::move(fn)));
  return id;
}

void EventLoop::cancelTimer(TimerId id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  // Several timers may share a deadline, so the id picks the right one among the equal keys.
  auto range = m_deadlines.equal_range(it->second.first);
  for (auto d = range.first; d != range.second; ++d) {
    if (d->second == id) {
      m_deadlines.erase(d);
      break;
    }
  }
  m_timers.erase(it);
}

void EventLoop::wake() {
  const uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can go wrong here.
  [[maybe_unused]] ssize_t n = ::write(m_wake.get(), &one, sizeof one);
}

void EventLoop::quit() {
  m_quit.store(true);
  wake();
}

void EventLoop::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    m_posted.push_back(std::move(fn));
  }
  wake();
}

int EventLoop::nextTimeoutMs(int limitMs) const {
  if (!m_alwaysReady.empty()) return 0;
  int wait = limitMs;
  if (!m_deadlines.empty()) {
    const int64_t due = m_deadlines.begin()->first - now();
    // The cap keeps the cast within int; a timer further off just costs an extra turn that
    // recomputes the wait. With a limit of -1 and a timer due in 250 ms the result is 250; with a
    // limit of 100 it is 100.
    const int timer = due <= 0 ? 0 : due > 60000 ? 60000 : static_cast<int>(due);
    if (wait < 0 || timer < wait) wait = timer;
  }
  return wait;
}

void EventLoop::runDue() {
  const int64_t nowMs = now();
  // Timers added by a timer run on a later turn, so a zero-delay chain cannot starve the sockets.
  std::vector<TimerId> due;
  for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= nowMs; ++it) due.push_back(it->second);
  for (TimerId id : due) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) continue;  // cancelled by an earlier timer of this turn
    // Moved out and unregistered before the call, so the function may add or cancel timers, its
    // own id included, without destroying itself while it runs.
    std::function<void()> fn = std::move(it->second.second);
    cancelTimer(id);
    fn();
  }
}

void EventLoop::runPosted() {
  std::vector<std::function<void()>> posted;
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    // Swapping under the lock lets a posted function call post without deadlock; what it adds
    // waits for the next turn.
    posted.swap(m_posted);
  }
  for (auto& fn : posted) fn();
}

void EventLoop::dispatch(uint64_t token, short events) {
  // A handler earlier in this turn may have closed (and even reused) the descriptor: the token says.
  auto fd = m_byToken.find(token);
  if (fd == m_byToken.end()) return;
  auto it = m_watched.find(fd->second);
  if (it == m_watched.end() || it->second.token != token) return;
  // Runs a copy, because the handler may unwatch its own descriptor and so destroy the stored one.
  IoHandler handler = it->second.handler;
  handler(events);
}

void EventLoop::runOnce(int timeoutMs) {
  epoll_event events[kMaxEventsPerTurn];
  const int n = ::epoll_wait(m_epoll.get(), events, kMaxEventsPerTurn, nextTimeoutMs(timeoutMs));
  // After EINTR n is -1, so both event loops are skipped while posted functions and timers still
  // run.
  if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_wait failed");
  bool woken = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeToken) woken = true;
  }
  if (woken) {
    uint64_t count = 0;
    // The counter must be emptied before runPosted takes the queue: a post that comes later then
    // raises it again and ends the next wait, whereas the reverse order could swallow that
    // wake-up.
    [[maybe_unused]] ssize_t r = ::read(m_wake.get(), &count, sizeof count);
  }
  runPosted();
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 != kWakeToken) dispatch(events[i].data.u64, fromEpoll(events[i].events));
  }
  // Iterates over a copy, since a handler may call watch and grow m_alwaysReady.
  const std::vector<uint64_t> ready = m_alwaysReady;
  for (uint64_t token : ready) {
    auto fd = m_byToken.find(token);
    if (fd == m_byToken.end()) continue;
    dispatch(token, m_watched[fd->second].events);
  }
  m_alwaysReady.erase(std::remove_if(m_alwaysReady.begin(), m_alwaysReady.end(),
                                     [this](uint64_t token) { return !m_byToken.count(token); }),
                      m_alwaysReady.end());
  runDue();
}

void EventLoop::run() {
  // A Quit that came before Run is kept, so a stop asked for at start-up is not lost.
  while (!m_quit.load()) runOnce(-1);
  m_quit.store(false);
}

}  // namespace localserver
