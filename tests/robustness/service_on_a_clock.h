// The local service on a clock the test moves: connections are socket pairs handed straight to the
// service, so no time passes unless the test says so and no network is involved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/packets.h"
#include "tools/localserver/server.h"

namespace servicetest {

// Demo accounts (defaultConfig), all with the password "demo".
inline const std::string kAlice = "alice@kestrix.test";
inline const std::string kBob = "bob@kestrix.test";
inline const std::string kCarol = "carol@kestrix.test";

class ServiceOnAClock {
 public:
  explicit ServiceOnAClock(localserver::Config config = defaultConfig());

  // The demo accounts.
  static localserver::Config defaultConfig();

  // A new connection; with `blocked`, whatever the service sends it stays stuck in the socket,
  // as for a client that never reads.
  size_t connect(bool blocked = false);
  void send(size_t client, const testsupport::Bytes& bytes);
  // Greets and signs in with the demo password.
  void signIn(size_t client, const std::string& mail, uint32_t status = 0x1);
  // Closes the client's end: with unread input that is a reset, as when the client is killed.
  void close(size_t client);
  // Moves the clock in steps, running the service at each one.
  void advance(int64_t ms, int64_t step = 100);
  // Everything received since the last call that arrived whole.
  std::vector<testsupport::ReceivedPacket> received(size_t client);
  // True when the service has closed its end of the connection.
  bool closedByService(size_t client);

  localserver::Server& server() { return *m_server; }
  size_t connections() const { return m_server->count().connections; }
  int64_t now() const { return m_now; }
  void turn();

 private:
  int64_t m_now = 1'000'000;
  std::unique_ptr<localserver::Server> m_server;
  std::vector<platform::UniqueFd> m_clients;
  std::vector<testsupport::Bytes> m_streams;
  std::vector<bool> m_ended;
};

testsupport::Bytes login(const std::string& mail, const std::string& password, uint32_t status = 0x1);
testsupport::Bytes message(uint32_t seq, const std::string& to, const std::string& text, uint32_t flags = 0);
// Packets of one type among `packets`.
std::vector<testsupport::ReceivedPacket> ofType(const std::vector<testsupport::ReceivedPacket>& packets, uint32_t type);

}  // namespace servicetest
