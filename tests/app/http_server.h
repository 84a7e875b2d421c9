// A tiny HTTP server for tests on 127.0.0.1: to every request it answers with one fixed response
// (status line, headers and body), and it records each request's head. A silent server accepts and
// reads but never answers (for the client's transfer time-out); a raw answer is sent byte for byte
// as given, then the connection is closed (for answers that lie about their length).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/server_thread.h"

namespace apptest {

class HttpServer {
 public:
  HttpServer(std::string status, std::string body, bool silent = false);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return m_thread.port(); }
  std::vector<std::string> requests() const;
  // The answer to later requests.
  void setResponse(std::string status, std::string body);
  void setSilent();
  void setRawResponse(std::string bytes);

 private:
  enum class Mode { Normal, Silent, Raw };
  void run();
  std::string m_status, m_body;
  Mode m_mode;
  mutable std::mutex m_lock;
  std::vector<std::string> m_requests;
  testsupport::ServerThread m_thread;  // last: the loop starts once the members above exist
};

}  // namespace apptest
