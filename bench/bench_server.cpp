/*
 * Runs a scripted server on several threads: one accepts, one per connection reads and counts
 * packets, and one sends. Readers do not write to the socket; handlePacket puts replies in
 * m_outbox, and the sender takes blocks from it in order and writes each to the connection that is
 * current at that moment. m_lock guards the queue, the counts and the lists, m_callbackLock only
 * the callback. BenchRedirector stands apart, with a single thread that tells each client the
 * server's address and hangs up.
 */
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

// The listening socket and the eventfd have to exist before the threads start, because acceptLoop
// waits on both.
BenchServer::BenchServer(Script script) : m_script(std::move(script)), m_counts(256, 0) {
  m_listenFd = platform::listenOnLoopback(m_port, 16).release();
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_acceptThread = std::thread([this] { acceptLoop(); });
  m_sendThread = std::thread([this] { sendLoop(); });
}

BenchServer::~BenchServer() {
  m_stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(m_wakeFd, &one, sizeof one);
  m_queued.notify_all();
  // Once the accept thread is joined no new reader can appear, so the lists taken below are
  // complete.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> readers;
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Taken under the lock but joined outside it: a reader inside handlePacket needs m_lock to
    // finish.
    readers.swap(m_readers);
    fds.swap(m_fds);
  }
  // Shut down first: it frees a sender blocked on a client that stopped reading.
  for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  if (m_sendThread.joinable()) m_sendThread.join();
  for (auto& t : readers) t.join();
  // Closed only after the joins, so no thread can still use a descriptor number that the system
  // may hand out again.
  for (int fd : fds) ::close(fd);
  ::close(m_listenFd);
  ::close(m_wakeFd);
}

void BenchServer::noteThread() {
  std::lock_guard<std::mutex> guard(m_lock);
  // This is the kernel's thread id, the one that names entries under /proc/self/task, and not
  // std::thread's id. A thread is listed once it has begun to run.
  m_tids.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
}

std::set<pid_t> BenchServer::threadIds() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_tids;
}

void BenchServer::acceptLoop() {
  noteThread();
  while (!m_stopping) {
    const int fd = platform::acceptUnlessWoken(m_listenFd, m_wakeFd);
    if (fd < 0 || m_stopping) {
      // This connection is not in m_fds yet, so the destructor would not close it.
      if (fd >= 0) ::close(fd);
      break;
    }
    // Without TCP_NODELAY the kernel may hold back small blocks, which would show up in measured
    // times.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> guard(m_lock);
    m_fds.push_back(fd);
    // The newest connection takes over as the target of replies; older ones are still read and
    // counted.
    m_currentFd = fd;
    m_connected = true;
    m_readers.emplace_back([this, fd] { readLoop(fd); });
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
    m_bytesReceived += static_cast<uint64_t>(n);
    buffer.insert(buffer.end(), chunk, chunk + n);
    // One recv may bring several packets or part of one. If 100 bytes hold a packet of 60 and the
    // start of another, head moves to 60 and the other 40 wait for more data.
    while (const auto frame = protocol::PeekFrame(std::span<const uint8_t>(buffer).subspan(head))) {
      head += frame->size;
      handlePacket(fd, frame->header.MsgType);
    }
    if (head == buffer.size()) {
      buffer.clear();
      head = 0;
    } else if (head > (1u << 20)) {
      // Cutting the used bytes off after each packet would move the rest every time, so it waits
      // until more than 1 MiB (1 << 20 bytes) is used up.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
}

void BenchServer::handlePacket(int fd, uint32_t msgType) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Types that share their low byte share a count: 0x1001 and 0x2001 both land in slot 1.
    ++m_counts[msgType & 0xFF];
    if (fd == m_currentFd.load()) {
      if (msgType == mrim::MRIM_CS_HELLO && m_script.answerHello) {
        m_outbox.push_back(helloAck(m_script.pingPeriodSeconds));
        m_queued.notify_all();
      } else if (msgType == mrim::MRIM_CS_LOGIN2 && m_script.answerLogin) {
        // Acknowledgement and script bytes form one block, so nothing queued through send can come
        // between them.
        m_outbox.push_back(concat(loginAck(), m_script.afterLogin));
        m_queued.notify_all();
      }
    }
  }
  // m_lock is free by now, so the callback may call send or packetsOfType. It must not call
  // onPacket, which takes this same non-recursive mutex.
  std::lock_guard<std::mutex> guard(m_callbackLock);
  if (m_onPacket) m_onPacket(msgType);
}

void BenchServer::onPacket(std::function<void(uint32_t)> callback) {
  std::lock_guard<std::mutex> guard(m_callbackLock);
  m_onPacket = std::move(callback);
}

uint64_t BenchServer::packetsOfType(uint32_t msgType) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_counts[msgType & 0xFF];
}

void BenchServer::send(Bytes bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_outbox.push_back(std::move(bytes));
  m_queued.notify_all();
}

Clock::time_point BenchServer::lastSendStart() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastSendStart;
}

void BenchServer::sendLoop() {
  noteThread();
  for (;;) {
    Bytes block;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_queued.wait(guard, [&] { return m_stopping || !m_outbox.empty(); });
      // Stopping wins over queued blocks, which then stay unsent.
      if (m_stopping) return;
      block = std::move(m_outbox.front());
      m_outbox.pop_front();
      m_lastSendStart = Clock::now();
    }
    // Sent without m_lock, so a slow client does not hold up the readers or callers of send.
    sendAll(m_currentFd.load(), block);
  }
}

// send may take only part of a block; done marks where the next call goes on. After an error the
// rest is dropped, as is a block queued before any client came, when the descriptor is still -1.
// MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
// process.
void BenchServer::sendAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !m_stopping) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace bench

namespace bench {

BenchRedirector::BenchRedirector(uint16_t serverPort) {
  m_listenFd = platform::listenOnLoopback(m_port, 16).release();
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::string line = "127.0.0.1:" + std::to_string(serverPort) + "\n";
  m_thread = std::thread([this, line] {
    for (;;) {
      const int fd = platform::acceptUnlessWoken(m_listenFd, m_wakeFd);
      if (fd < 0) return;
      [[maybe_unused]] ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  });
}

BenchRedirector::~BenchRedirector() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(m_wakeFd, &one, sizeof one);
  // The thread waits on both descriptors, so they are closed only after it has ended.
  m_thread.join();
  ::close(m_listenFd);
  ::close(m_wakeFd);
}

}  // namespace bench
