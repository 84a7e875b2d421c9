// A stand-in redirector for tests: listens on 127.0.0.1, and to every connection it accepts it
// writes one fixed text, then closes. With `silent` it accepts and writes nothing (it never closes
// until it is destroyed), for the probe's bounded wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

class LineServer {
 public:
  explicit LineServer(std::string text, bool silent = false);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  void run();
  std::string text_;
  bool silent_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // silent mode: accepted sockets kept open (touched by the thread only)
  std::thread thread_;
};

}  // namespace apptest
