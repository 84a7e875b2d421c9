#include "tests/robustness/service_on_a_clock.h"

#include <sys/socket.h>

#include <stdexcept>

#include "protocol/mrim.h"

using testsupport::Bytes;
using testsupport::Packet;

namespace servicetest {

ServiceOnAClock::ServiceOnAClock(localserver::Config config) {
  config.clock = [this] { return now_; };
  server_ = std::make_unique<localserver::Server>(std::move(config));
  server_->Start();
}

localserver::Config ServiceOnAClock::DefaultConfig() {
  localserver::Config config;
  config.directory = localserver::DemoDirectory();
  return config;
}

size_t ServiceOnAClock::Connect(bool blocked) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error("socketpair");
  if (blocked) {
    const std::vector<uint8_t> filler(4096, 0);
    while (::send(pair[0], filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {
    }
  }
  server_->AddConnection(platform::UniqueFd(pair[0]));
  clients_.emplace_back(pair[1]);
  streams_.emplace_back();
  ended_.push_back(false);
  Turn();
  return clients_.size() - 1;
}

void ServiceOnAClock::Send(size_t client, const Bytes& bytes) {
  ::send(clients_[client].get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  Turn();
}

void ServiceOnAClock::SignIn(size_t client, const std::string& mail, uint32_t status) {
  Send(client, Packet(mrim::MRIM_CS_HELLO));
  Send(client, Login(mail, localserver::kDemoPassword, status));
}

void ServiceOnAClock::Close(size_t client) {
  clients_[client].reset();
  Turn();
}

void ServiceOnAClock::Advance(int64_t ms, int64_t step) {
  for (int64_t done = 0; done < ms; done += step) {
    now_ += std::min(step, ms - done);
    Turn();
  }
}

std::vector<testsupport::ReceivedPacket> ServiceOnAClock::Received(size_t client) {
  uint8_t chunk[65536];
  ssize_t n;
  while ((n = ::recv(clients_[client].get(), chunk, sizeof chunk, 0)) > 0)
    streams_[client].insert(streams_[client].end(), chunk, chunk + n);
  if (n == 0) ended_[client] = true;
  return testsupport::SplitPackets(streams_[client]);
}

bool ServiceOnAClock::ClosedByService(size_t client) {
  Received(client);
  return ended_[client];
}

void ServiceOnAClock::Turn() {
  for (int i = 0; i < 4; ++i) server_->Loop().RunOnce(0);
}

Bytes Login(const std::string& mail, const std::string& password, uint32_t status) {
  return Packet(mrim::MRIM_CS_LOGIN2, 1).LPS(mail).LPS(password).UL(status).LPS("onLine").LPS("t");
}

Bytes Message(uint32_t seq, const std::string& to, const std::string& text, uint32_t flags) {
  return Packet(mrim::MRIM_CS_MESSAGE, seq).UL(flags).LPS(to).LPS(text).LPS(" ");
}

std::vector<testsupport::ReceivedPacket> OfType(const std::vector<testsupport::ReceivedPacket>& packets,
                                                uint32_t type) {
  std::vector<testsupport::ReceivedPacket> found;
  for (const auto& p : packets)
    if (p.header.MsgType == type) found.push_back(p);
  return found;
}

}  // namespace servicetest
