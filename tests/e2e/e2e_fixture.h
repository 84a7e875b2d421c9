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

// The accounts of testConfig() and the service's echo contact.
inline const std::string kAlice = "alice@kestrix.test";
inline const std::string kBob = "bob@kestrix.test";
inline const std::string kDave = "dave@kestrix.test";
inline const std::string kEcho = "echo@kestrix.test";

// alice and bob list each other; dave lists nobody; all with password "pw-<name>".
localserver::Config testConfig();

class RunningServer {
 public:
  explicit RunningServer(localserver::Config config = testConfig());
  ~RunningServer();
  localserver::Ports ports() const { return m_server->ports(); }
  // Runs a control command on the service's thread and returns its reply.
  std::string control(const std::string& line) { return m_server->control(line); }
  // The number after "key=" in the reply to "stats".
  long stat(const std::string& key);

 private:
  std::unique_ptr<localserver::Server> m_server;
  std::thread m_thread;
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
