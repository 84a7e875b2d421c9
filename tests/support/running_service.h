// The local service on a thread of its own, listening on free ports of 127.0.0.1, for tests that
// talk to the real service rather than to a scripted server.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "tools/localserver/server.h"

namespace testsupport {

// Listens and runs from construction, stops and joins on destruction; a service that cannot
// listen fails the test.
class RunningService {
 public:
  explicit RunningService(localserver::Config config);
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  const localserver::Config& config() const { return m_config; }
  localserver::Ports ports() const { return m_server->ports(); }
  // Runs a control command on the service's thread and returns its reply.
  std::string control(const std::string& line) { return m_server->control(line); }
  // The number after "key=" in the reply to "stats"; -1 when the reply has none.
  long stat(const std::string& key);

 private:
  localserver::Config m_config;
  std::unique_ptr<localserver::Server> m_server;
  std::thread m_thread;
};

// The local service with the demo accounts, whose password is localserver::kDemoPassword.
class DemoService : public RunningService {
 public:
  explicit DemoService(localserver::Config config);
  uint16_t port() const { return ports().server; }
  // The address of the demo account at `index`.
  std::string mail(size_t index = 0) const { return config().directory.accounts.at(index).mail; }
};

// A self-signed certificate for a service's TLS; one that cannot be made fails the test.
std::shared_ptr<localserver::TlsCredentials> selfSignedCredentials();

}  // namespace testsupport
