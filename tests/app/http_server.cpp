/*
 * Answers HTTP requests for tests from a background loop that takes one connection at a time,
 * records the request head and replies with whatever response is set at that moment. The response,
 * the mode and the recorded requests are shared with the test's thread under one lock. A setter
 * therefore affects the next request whose head has been read, even on a connection already
 * accepted.
 */
#include "tests/app/http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace apptest {

HttpServer::HttpServer(std::string status, std::string body, bool silent)
    : m_status(std::move(status)),
      m_body(std::move(body)),
      m_mode(silent ? Mode::Silent : Mode::Normal),
      m_thread([this] { run(); }, 16) {}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

void HttpServer::setResponse(std::string status, std::string body) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_status = std::move(status);
  m_body = std::move(body);
  m_mode = Mode::Normal;
}

void HttpServer::setSilent() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_mode = Mode::Silent;
}

void HttpServer::setRawResponse(std::string bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_body = std::move(bytes);
  m_mode = Mode::Raw;
}

void HttpServer::run() {
  std::vector<int> held;  // silent answers: accepted sockets kept open until the server stops
  for (;;) {
    const int fd = m_thread.accept();
    if (fd < 0) break;
    // Read the request head (bounded), waking up for a stop request too.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p[2] = {{fd, POLLIN, 0}, {m_thread.wakeFd(), POLLIN, 0}};
      // A timeout or a stop request ends only the reading: what has come so far is still recorded
      // and handled.
      if (::poll(p, 2, 10000) <= 0 || (p[1].revents & POLLIN)) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    std::string status, body;
    Mode mode;
    {
      // Everything is copied under the lock so that a slow send never blocks a test calling a
      // setter.
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.push_back(head);
      status = m_status;
      body = m_body;
      mode = m_mode;
    }
    if (mode == Mode::Silent) {
      held.push_back(fd);
      continue;
    }
    const std::string response =
        mode == Mode::Raw
            ? body
            : "HTTP/1.1 " + status + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nSet-Cookie: session=1; Path=/\r\nConnection: close\r\n\r\n" + body;
    size_t done = 0;
    while (done < response.size()) {
      // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
      // has gone into an error instead of a signal that would end the process.
      const ssize_t n = ::send(fd, response.data() + done, response.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  for (int fd : held) ::close(fd);
}

}  // namespace apptest
