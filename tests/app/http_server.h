// A tiny HTTP server for tests on 127.0.0.1: to every request it answers with one fixed response
// (status line, headers and body), and it records each request's head. With `silent` it accepts
// and reads but never answers, for the client's transfer time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

class HttpServer {
 public:
  HttpServer(std::string status, std::string body, bool silent = false);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t Port() const { return port_; }
  std::vector<std::string> Requests() const;
  // The answer to later requests.
  void SetResponse(std::string status, std::string body);

 private:
  void run();
  std::string status_, body_;
  bool silent_;
  int listenFd_ = -1, wakeFd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace apptest
