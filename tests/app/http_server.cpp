#include "tests/app/http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace apptest {

HttpServer::HttpServer(std::string status, std::string body, bool silent)
    : status_(std::move(status)),
      body_(std::move(body)),
      mode_(silent ? Mode::Silent : Mode::Normal),
      thread_([this] { run(); }, 16) {}

std::vector<std::string> HttpServer::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void HttpServer::SetResponse(std::string status, std::string body) {
  std::lock_guard<std::mutex> guard(lock_);
  status_ = std::move(status);
  body_ = std::move(body);
  mode_ = Mode::Normal;
}

void HttpServer::SetSilent() {
  std::lock_guard<std::mutex> guard(lock_);
  mode_ = Mode::Silent;
}

void HttpServer::SetRawResponse(std::string bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  body_ = std::move(bytes);
  mode_ = Mode::Raw;
}

void HttpServer::run() {
  std::vector<int> held;  // silent answers: accepted sockets kept open until the server stops
  for (;;) {
    const int fd = thread_.Accept();
    if (fd < 0) break;
    // Read the request head (bounded), waking up for a stop request too.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p[2] = {{fd, POLLIN, 0}, {thread_.WakeFd(), POLLIN, 0}};
      if (::poll(p, 2, 10000) <= 0 || (p[1].revents & POLLIN)) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    std::string status, body;
    Mode mode;
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(head);
      status = status_;
      body = body_;
      mode = mode_;
    }
    if (mode == Mode::Silent) {
      held.push_back(fd);
      continue;
    }
    const std::string response = mode == Mode::Raw ? body : "HTTP/1.1 " + status + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(body.size()) +
                                 "\r\nSet-Cookie: session=1; Path=/\r\nConnection: close\r\n\r\n" + body;
    size_t done = 0;
    while (done < response.size()) {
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
