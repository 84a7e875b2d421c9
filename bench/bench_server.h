// BenchServer: a small MRIM server for benchmarks, on 127.0.0.1 only.
// It accepts one connection at a time (the newest one is current), answers MRIM_CS_HELLO with a
// hello acknowledgement and MRIM_CS_LOGIN2 with a login acknowledgement followed by whatever the
// benchmark queued for after the login, counts every packet the client sends, and sends queued bytes
// from a thread of its own, so a client that reads and writes at once never deadlocks against it.
// Its threads record their ids, so a benchmark can tell them from the client's threads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class BenchServer {
 public:
  struct Script {
    bool answerHello = true;
    uint32_t pingPeriodSeconds = 30;
    bool answerLogin = true;
    Bytes afterLogin;  // sent right behind the login acknowledgement
  };

  explicit BenchServer(Script script);
  BenchServer() : BenchServer(Script{}) {}
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  uint16_t Port() const { return port_; }

  // Queues bytes for the current connection; returns at once. The sender thread stamps the moment
  // it hands the first byte of each block to the kernel.
  void Send(Bytes bytes);
  Clock::time_point LastSendStart() const;

  // Called on the server's reader thread after every packet it has counted. Once OnPacket has
  // returned, the callback it replaced is neither running nor called again.
  void OnPacket(std::function<void(uint32_t msgType)> callback);
  uint64_t PacketsOfType(uint32_t msgType) const;
  uint64_t BytesReceived() const { return bytesReceived_.load(); }
  bool HasConnection() const { return connected_.load(); }

  // Thread ids of the server's own threads.
  std::set<pid_t> ThreadIds() const;

 private:
  void acceptLoop();
  void readLoop(int fd);
  void sendLoop();
  void sendAll(int fd, const Bytes& bytes);
  void handlePacket(int fd, uint32_t msgType);
  void noteThread();

  Script script_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> currentFd_{-1};
  std::atomic<uint64_t> bytesReceived_{0};

  mutable std::mutex lock_;
  std::condition_variable queued_;
  std::deque<Bytes> outbox_;
  Clock::time_point lastSendStart_{};
  std::vector<uint64_t> counts_;  // by msgType & 0xFF
  std::mutex callbackLock_;  // held while the callback runs and while it is replaced
  std::function<void(uint32_t)> onPacket_;
  std::set<pid_t> tids_;
  std::vector<int> fds_;
  std::vector<std::thread> readers_;

  std::thread acceptThread_;
  std::thread sendThread_;
};

}  // namespace bench

namespace bench {

// A redirector on 127.0.0.1: answers every connection with one line "127.0.0.1:<port>\n", then closes.
class BenchRedirector {
 public:
  explicit BenchRedirector(uint16_t serverPort);
  ~BenchRedirector();
  BenchRedirector(const BenchRedirector&) = delete;
  BenchRedirector& operator=(const BenchRedirector&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace bench
