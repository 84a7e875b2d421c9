#include "bench/bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "bench/payloads.h"
#include "platform/loopback_listen.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"

namespace bench {

BenchServer::BenchServer(Script script) : script_(std::move(script)), counts_(256, 0) {
  listenFd_ = platform::ListenOnLoopback(port_, 16).release();
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  sendThread_ = std::thread([this] { sendLoop(); });
}

BenchServer::~BenchServer() {
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  queued_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> readers;
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> guard(lock_);
    readers.swap(readers_);
    fds.swap(fds_);
  }
  // Shut down first: it frees a sender blocked on a client that stopped reading.
  for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  if (sendThread_.joinable()) sendThread_.join();
  for (auto& t : readers) t.join();
  for (int fd : fds) ::close(fd);
  ::close(listenFd_);
  ::close(wakeFd_);
}

void BenchServer::noteThread() {
  std::lock_guard<std::mutex> guard(lock_);
  tids_.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
}

std::set<pid_t> BenchServer::ThreadIds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tids_;
}

void BenchServer::acceptLoop() {
  noteThread();
  while (!stopping_) {
    const int fd = platform::AcceptUnlessWoken(listenFd_, wakeFd_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      break;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> guard(lock_);
    fds_.push_back(fd);
    currentFd_ = fd;
    connected_ = true;
    readers_.emplace_back([this, fd] { readLoop(fd); });
  }
}

void BenchServer::readLoop(int fd) {
  noteThread();
  Bytes buffer;
  size_t head = 0;
  uint8_t chunk[256 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytesReceived_ += static_cast<uint64_t>(n);
    buffer.insert(buffer.end(), chunk, chunk + n);
    while (const auto frame = protocol::PeekFrame(std::span<const uint8_t>(buffer).subspan(head))) {
      head += frame->size;
      handlePacket(fd, frame->header.MsgType);
    }
    if (head == buffer.size()) {
      buffer.clear();
      head = 0;
    } else if (head > (1u << 20)) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
}

void BenchServer::handlePacket(int fd, uint32_t msgType) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_[msgType & 0xFF];
    if (fd == currentFd_.load()) {
      if (msgType == mrim::MRIM_CS_HELLO && script_.answerHello) {
        outbox_.push_back(HelloAck(script_.pingPeriodSeconds));
        queued_.notify_all();
      } else if (msgType == mrim::MRIM_CS_LOGIN2 && script_.answerLogin) {
        outbox_.push_back(Concat(LoginAck(), script_.afterLogin));
        queued_.notify_all();
      }
    }
  }
  std::lock_guard<std::mutex> guard(callbackLock_);
  if (onPacket_) onPacket_(msgType);
}

void BenchServer::OnPacket(std::function<void(uint32_t)> callback) {
  std::lock_guard<std::mutex> guard(callbackLock_);
  onPacket_ = std::move(callback);
}

uint64_t BenchServer::PacketsOfType(uint32_t msgType) const {
  std::lock_guard<std::mutex> guard(lock_);
  return counts_[msgType & 0xFF];
}

void BenchServer::Send(Bytes bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  outbox_.push_back(std::move(bytes));
  queued_.notify_all();
}

Clock::time_point BenchServer::LastSendStart() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastSendStart_;
}

void BenchServer::sendLoop() {
  noteThread();
  for (;;) {
    Bytes block;
    {
      std::unique_lock<std::mutex> guard(lock_);
      queued_.wait(guard, [&] { return stopping_ || !outbox_.empty(); });
      if (stopping_) return;
      block = std::move(outbox_.front());
      outbox_.pop_front();
      lastSendStart_ = Clock::now();
    }
    sendAll(currentFd_.load(), block);
  }
}

void BenchServer::sendAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stopping_) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace bench

namespace bench {

BenchRedirector::BenchRedirector(uint16_t serverPort) {
  listenFd_ = platform::ListenOnLoopback(port_, 16).release();
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::string line = "127.0.0.1:" + std::to_string(serverPort) + "\n";
  thread_ = std::thread([this, line] {
    for (;;) {
      const int fd = platform::AcceptUnlessWoken(listenFd_, wakeFd_);
      if (fd < 0) return;
      [[maybe_unused]] ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  });
}

BenchRedirector::~BenchRedirector() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
}

}  // namespace bench
