/*
 * Keeps a real server running on its own thread for the length of a test. The constructor listens
 * before it starts the thread, so a failure to listen is reported there, and the destructor stops
 * the server before it joins.
 */
#include "tests/support/running_service.h"

#include <gtest/gtest.h>

namespace testsupport {

RunningService::RunningService(localserver::Config config)
    : m_config(std::move(config)), m_server(std::make_unique<localserver::Server>(m_config)) {
  std::string error;
  if (!m_server->listen(error)) {
    ADD_FAILURE() << "the local service does not listen: " << error;
    return;
  }
  m_thread = std::thread([this] { m_server->run(); });
}

RunningService::~RunningService() {
  m_server->stop();
  // Not joinable when listening failed.
  if (m_thread.joinable()) m_thread.join();
}

long RunningService::stat(const std::string& key) {
  const std::string reply = control("stats");
  // The leading space keeps a key from matching the end of a longer one. With key "sent", "
  // sent=12" is found and 4 + 2 characters are skipped to reach 12.
  const size_t at = reply.find(" " + key + "=");
  return at == std::string::npos ? -1 : std::stol(reply.substr(at + key.size() + 2));
}

namespace {

localserver::Config withDemoAccounts(localserver::Config config) {
  config.directory = localserver::demoDirectory();
  return config;
}

}  // namespace

DemoService::DemoService(localserver::Config config) : RunningService(withDemoAccounts(std::move(config))) {}

std::shared_ptr<localserver::TlsCredentials> selfSignedCredentials() {
  std::string error;
  auto credentials = localserver::TlsCredentials::selfSigned("", "", error);
  EXPECT_TRUE(credentials) << error;
  return credentials;
}

}  // namespace testsupport
