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

class ServiceOnAClock {
 public:
  explicit ServiceOnAClock(localserver::Config config = DefaultConfig());

  // The demo accounts.
  static localserver::Config DefaultConfig();

  // A new connection; with `blocked`, whatever the service sends it stays stuck in the socket,
  // as for a client that never reads.
  size_t Connect(bool blocked = false);
  void Send(size_t client, const testsupport::Bytes& bytes);
  // Greets and signs in with the demo password.
  void SignIn(size_t client, const std::string& mail, uint32_t status = 0x1);
  // Closes the client's end: with unread input that is a reset, as when the client is killed.
  void Close(size_t client);
  // Moves the clock in steps, running the service at each one.
  void Advance(int64_t ms, int64_t step = 100);
  // Everything received since the last call that arrived whole.
  std::vector<testsupport::ReceivedPacket> Received(size_t client);
  // True when the service has closed its end of the connection.
  bool ClosedByService(size_t client);

  localserver::Server& Server() { return *server_; }
  size_t Connections() const { return server_->Count().connections; }
  int64_t Now() const { return now_; }
  void Turn();

 private:
  int64_t now_ = 1'000'000;
  std::unique_ptr<localserver::Server> server_;
  std::vector<platform::UniqueFd> clients_;
  std::vector<testsupport::Bytes> streams_;
  std::vector<bool> ended_;
};

testsupport::Bytes Login(const std::string& mail, const std::string& password, uint32_t status = 0x1);
testsupport::Bytes Message(uint32_t seq, const std::string& to, const std::string& text, uint32_t flags = 0);
// Packets of one type among `packets`.
std::vector<testsupport::ReceivedPacket> OfType(const std::vector<testsupport::ReceivedPacket>& packets, uint32_t type);

}  // namespace servicetest
