#include "tests/e2e/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace e2e {

RawClient::RawClient(uint16_t port, int receiveBuffer) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_.valid() && receiveBuffer > 0)
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_.valid() && ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd_.reset();
}

bool RawClient::Send(const testsupport::Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RawClient::Send(const std::string& text) { return Send(testsupport::Bytes(text.begin(), text.end())); }

int RawClient::ReadSome(int timeoutMs) {
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return -1;
  uint8_t chunk[16384];
  const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
  if (n < 0) return 0;  // a reset is an end as well
  received_.insert(received_.end(), chunk, chunk + n);
  pending_.insert(pending_.end(), chunk, chunk + n);
  for (auto& packet : testsupport::SplitPackets(pending_)) packets.push_back(std::move(packet));
  return static_cast<int>(n);
}

bool RawClient::WaitForPacket(uint32_t type, int timeoutMs) { return WaitForCount(type, 1, timeoutMs); }

size_t RawClient::CountOf(uint32_t type) const {
  size_t n = 0;
  for (const auto& p : packets) n += p.header.MsgType == type ? 1 : 0;
  return n;
}

bool RawClient::WaitForCount(uint32_t type, size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (CountOf(type) >= count) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || ReadSome(static_cast<int>(left)) <= 0) return false;
  }
}

bool RawClient::WaitForClose(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    const int n = ReadSome(static_cast<int>(left));
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

}  // namespace e2e
