// End-to-end fixtures: the local service running on its own thread on 127.0.0.1 with free ports,
// and a Peer, a TKestrix signed in through the redirector whose every event is recorded as a line.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "tools/localserver/server.h"

namespace e2e {

// alice and bob list each other; dave lists nobody; all with password "pw-<name>".
localserver::Config TestConfig();

class RunningServer {
 public:
  explicit RunningServer(localserver::Config config = TestConfig());
  ~RunningServer();
  localserver::Ports ports() const { return server_->ports(); }
  // Runs a control command on the service's thread and returns its reply.
  std::string Control(const std::string& line) { return server_->Control(line); }
  // The number after "key=" in the reply to "stats".
  long Stat(const std::string& key);

 private:
  std::unique_ptr<localserver::Server> server_;
  std::thread thread_;
};

class Peer {
 public:
  Peer(const RunningServer& server, const std::string& mail, const std::string& password);
  TKestrix k;
  std::vector<std::string> events;

  // RequestHost, then Connect when the redirector answers; SendHello on connect, SendLogin on hello.
  void SignIn(TStatusClient status = OnLine);
  // Pumps until an event line equal to `line` has been recorded (or starts with it, for prefixes
  // ending in TAB); true when it came in time.
  bool WaitFor(const std::string& line);
  bool Has(const std::string& line) const;
  int Count(const std::string& line) const;
  bool SignedIn() const { return Has("OnSuccesAuthorize"); }
};

std::string StatusName(TStatusClient status);

}  // namespace e2e
