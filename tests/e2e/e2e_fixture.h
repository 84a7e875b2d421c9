// End-to-end fixtures: the local service running on its own thread on 127.0.0.1 with free ports,
// and a Peer, a TKestrix signed in through the redirector whose every event is recorded as a line.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"
#include "tests/support/running_service.h"
#include "tools/localserver/server.h"

namespace e2e {

// The accounts of testConfig() and the service's echo contact.
inline const std::string kAlice = "alice@kestrix.test";
inline const std::string kBob = "bob@kestrix.test";
inline const std::string kDave = "dave@kestrix.test";
inline const std::string kEcho = "echo@kestrix.test";

// alice and bob list each other; dave lists nobody; all with password "pw-<name>".
localserver::Config testConfig();

// The local service with the test accounts unless given another configuration.
class RunningServer : public testsupport::RunningService {
 public:
  explicit RunningServer(localserver::Config config = testConfig()) : RunningService(std::move(config)) {}
};

class Peer {
 public:
  Peer(const RunningServer& server, const std::string& mail, const std::string& password);
  TKestrix k;
  std::vector<std::string> events;

  // RequestHost, then Connect when the redirector answers; SendHello on connect, SendLogin on hello.
  void signIn(TStatusClient status = OnLine);
  // Pumps until an event line equal to `line` has been recorded (or starts with it, for prefixes
  // ending in TAB); true when it came in time.
  bool waitFor(const std::string& line);
  bool has(const std::string& line) const;
  int count(const std::string& line) const;
  bool signedIn() const { return has("OnSuccesAuthorize"); }
};

std::string statusName(TStatusClient status);

}  // namespace e2e
