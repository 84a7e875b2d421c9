// A stand-in redirector for tests: listens on 127.0.0.1, and to every connection it accepts it
// writes one fixed text, then closes. With `silent` it accepts and writes nothing (it never closes
// until it is destroyed), for the probe's bounded wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/support/server_thread.h"

namespace apptest {

class LineServer {
 public:
  explicit LineServer(std::string text, bool silent = false);
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  uint16_t port() const { return m_thread.port(); }
  int accepted() const { return m_accepted.load(); }

 private:
  void run();
  std::string m_text;
  bool m_silent;
  std::atomic<int> m_accepted{0};
  testsupport::ServerThread m_thread;  // last: the loop starts once the members above exist
};

}  // namespace apptest
