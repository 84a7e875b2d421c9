// Whole-count socket transfers, packet send and receive, and the local-address and name-lookup helpers.
#include "client/pworks_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "protocol/mrim.h"

namespace pworks {

// Returns the bytes handed to the socket, so a result below count is how a caller learns of a
// failure.
int32_t SendAll(int sock, const void* bytes, int32_t count) {
  if (sock == -1) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  int32_t done = 0;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the process.
    const ssize_t n = ::send(sock, p + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
    // An interrupted call moved no bytes, so done stays put and the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  } while (done < count);
  return done;
}

int32_t RecvAll(int sock, void* buffer, int32_t count) {
  if (sock == -1) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  do {
    const ssize_t n = ::recv(sock, p + done, static_cast<size_t>(count - done), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed its side: if 20 of 44 bytes came before that, the result is 20.
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  } while (done < count);
  return done;
}

int32_t SendPacket(int sock, const TPacketHeader& header, const TPayload* payload) {
  std::vector<uint8_t> bytes;
  bytes.reserve(PacketSize(header, payload));
  AppendPacket(bytes, header, payload);
  return SendAll(sock, bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t RecvHeader(int sock, TPacketHeader& header) {
  std::array<uint8_t, 44> bytes{};
  const int32_t n = RecvAll(sock, bytes.data(), 44);
  // A partial header is not decoded, so the caller's header stays unchanged unless the result is
  // 44.
  if (n == 44) header = TPacketHeader::Decode(bytes);
  return n;
}

int32_t RecvPayload(int sock, const TPacketHeader& header, TPayload& payload) {
  if (header.DataLength == 0) return -1;
  // The length comes from the peer, so it is checked before memory is allocated for it. An
  // oversized one gives 0 and leaves payload as it was.
  if (header.DataLength > mrim::MAX_PAYLOAD_LENGTH) return 0;
  payload.assign(header.DataLength, 0);
  return RecvAll(sock, payload.data(), static_cast<int32_t>(header.DataLength));
}

namespace {
// Asking for AF_INET makes the cast to sockaddr_in valid. The first address found is copied out
// before the list is freed.
bool lookupV4(const char* name, in_addr& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}
}  // namespace

std::string GetLocalAddress() {
  char name[260] = {};
  // Passing one byte less than the array holds keeps the final zero, so a truncated name is still
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
  in_addr address{};
  if (!lookupV4(name, address)) return "127.0.0.1";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::string ResolveHost(const std::string& name) {
  if (name.empty() || name.size() > 255) return "0.0.0.0";
  in_addr address{};
  if (!lookupV4(name.c_str(), address)) return "0.0.0.0";
  const auto* o = reinterpret_cast<const uint8_t*>(&address);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
  return text;
}

// With the present constants, a silent peer is given up after about 60 + 3 x 10 = 90 seconds.
void EnableKeepAlive(int sock) {
  const int on = 1, idle = KeepAliveIdleS, interval = KeepAliveIntervalS, count = KeepAliveCount;
  ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace pworks
