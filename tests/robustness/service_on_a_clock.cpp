/*
 * Runs a local server inside the test, on a clock that moves only when advance() is called.
 * connect() hands one end of a socket pair to the server and keeps the other, returning an index
 * that names the client in the later calls. Calls that change something then run the server's loop
 * through turn(), so its replies can be collected with received().
 */
#include "tests/robustness/service_on_a_clock.h"

#include <sys/socket.h>

#include <stdexcept>

#include "protocol/messages.h"
#include "protocol/mrim.h"

using testsupport::Bytes;
using testsupport::Packet;
using testsupport::packetOf;

namespace servicetest {

ServiceOnAClock::ServiceOnAClock(localserver::Config config) {
  // The lambda holds this object's address, so the object must not be moved while the server
  // lives.
  config.clock = [this] { return m_now; };
  m_server = std::make_unique<localserver::Server>(std::move(config));
  m_server->start();
}

localserver::Config ServiceOnAClock::defaultConfig() {
  localserver::Config config;
  config.directory = localserver::demoDirectory();
  return config;
}

size_t ServiceOnAClock::connect(bool blocked) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error("socketpair");
  if (blocked) {
    // The socket is non-blocking, so send() fails once the buffer is full and the loop ends.
    const std::vector<uint8_t> filler(4096, 0);
    while (::send(pair[0], filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {
    }
  }
  m_server->addConnection(platform::UniqueFd(pair[0]));
  // The three vectors grow together and never shrink, so an index stays valid after close().
  m_clients.emplace_back(pair[1]);
  m_streams.emplace_back();
  m_ended.push_back(false);
  turn();
  return m_clients.size() - 1;
}

void ServiceOnAClock::send(size_t client, const Bytes& bytes) {
  ::send(m_clients[client].get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  turn();
}

void ServiceOnAClock::signIn(size_t client, const std::string& mail, uint32_t status) {
  send(client, Packet(mrim::MRIM_CS_HELLO));
  send(client, login(mail, localserver::kDemoPassword, status));
}

void ServiceOnAClock::close(size_t client) {
  m_clients[client].reset();
  turn();
}

void ServiceOnAClock::advance(int64_t ms, int64_t step) {
  for (int64_t done = 0; done < ms; done += step) {
    // The last step is cut to fit: 250 ms in steps of 100 moves 100, 100, then 50. The step must
    // be positive or the loop never ends.
    m_now += std::min(step, ms - done);
    turn();
  }
}

std::vector<testsupport::ReceivedPacket> ServiceOnAClock::received(size_t client) {
  uint8_t chunk[65536];
  ssize_t n;
  while ((n = ::recv(m_clients[client].get(), chunk, sizeof chunk, 0)) > 0)
    m_streams[client].insert(m_streams[client].end(), chunk, chunk + n);
  // Zero means end of stream; a merely empty socket gives -1 and leaves the flag alone.
  if (n == 0) m_ended[client] = true;
  return testsupport::splitPackets(m_streams[client]);
}

bool ServiceOnAClock::closedByService(size_t client) {
  received(client);
  return m_ended[client];
}

void ServiceOnAClock::turn() {
  for (int i = 0; i < 4; ++i) m_server->loop().runOnce(0);
}

Bytes login(const std::string& mail, const std::string& password, uint32_t status) {
  return packetOf(protocol::Login2{mail, password, status, "onLine", "t", {}, 0, "", ""}, 1);
}

Bytes message(uint32_t seq, const std::string& to, const std::string& text, uint32_t flags) {
  return packetOf(protocol::Message{flags, to, text, " "}, seq);
}

std::vector<testsupport::ReceivedPacket> ofType(const std::vector<testsupport::ReceivedPacket>& packets,
                                                uint32_t type) {
  std::vector<testsupport::ReceivedPacket> found;
  for (const auto& p : packets)
    if (p.header.MsgType == type) found.push_back(p);
  return found;
}

}  // namespace servicetest
