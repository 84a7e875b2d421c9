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

#include "bench/report.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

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

  uint16_t port() const { return m_port; }

  // Queues bytes for the current connection; returns at once. The sender thread stamps the moment
  // it hands the first byte of each block to the kernel.
  void send(Bytes bytes);
  Clock::time_point lastSendStart() const;

  // Called on the server's reader thread after every packet it has counted. Once onPacket has
  // returned, the callback it replaced is neither running nor called again.
  void onPacket(std::function<void(uint32_t msgType)> callback);
  uint64_t packetsOfType(uint32_t msgType) const;
  uint64_t bytesReceived() const { return m_bytesReceived.load(); }
  bool hasConnection() const { return m_connected.load(); }

  // Thread ids of the server's own threads.
  std::set<pid_t> threadIds() const;

 private:
  void acceptLoop();
  void readLoop(int fd);
  void sendLoop();
  void sendAll(int fd, const Bytes& bytes);
  void handlePacket(int fd, uint32_t msgType);
  void noteThread();

  Script m_script;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_connected{false};
  std::atomic<int> m_currentFd{-1};
  std::atomic<uint64_t> m_bytesReceived{0};

  mutable std::mutex m_lock;
  std::condition_variable m_queued;
  std::deque<Bytes> m_outbox;
  Clock::time_point m_lastSendStart{};
  std::vector<uint64_t> m_counts;  // by msgType & 0xFF
  std::mutex m_callbackLock;       // held while the callback runs and while it is replaced
  std::function<void(uint32_t)> m_onPacket;
  std::set<pid_t> m_tids;
  std::vector<int> m_fds;
  std::vector<std::thread> m_readers;

  std::thread m_acceptThread;
  std::thread m_sendThread;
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
  uint16_t port() const { return m_port; }

 private:
  int m_listenFd = -1;
  int m_wakeFd = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

}  // namespace bench
