// TClientSocket: creates and connects one socket, then waits for it to become readable and hands
// each notification to the user-interface thread. It never reads or writes payload itself.
#include "client/client_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "client/codes.h"
#include "client/logging.h"
#include "client/pworks_net.h"
#include "client/tls_channel.h"

namespace {
std::atomic<int> gOpenSockets{0};
}

std::shared_ptr<TClientSocket> TClientSocket::Create() { return std::make_shared<TClientSocket>(); }

TClientSocket::TClientSocket() : FLocalAddress(pworks::GetLocalAddress()) {}

TClientSocket::~TClientSocket() {
  // One that ran has closed its socket already; one that never ran closes what its holder gave it.
  CloseSocket();
}

int TClientSocket::OpenSocketCount() { return gOpenSockets.load(); }

namespace {
// Sends the bytes described by `message` without blocking, waiting for room in between, until all
// are sent, the socket fails or the deadline passes (none when timeoutMs is 0). Returns the count sent.
size_t sendBefore(int fd, msghdr& message, size_t total, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < total) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      // Moves the vector past what went out.
      size_t skip = static_cast<size_t>(n);
      while (skip > 0 && skip >= message.msg_iov->iov_len) {
        skip -= message.msg_iov->iov_len;
        ++message.msg_iov;
        --message.msg_iovlen;
      }
      if (skip > 0) {
        message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + skip;
        message.msg_iov->iov_len -= skip;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    int wait = -1;
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      wait = static_cast<int>(left);
    }
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, wait) < 0 && errno != EINTR) break;
  }
  return done;
}
}  // namespace

int32_t TClientSocket::SendPacket(const pworks::TPacketHeader& header, const pworks::TPayload* payload) {
  std::lock_guard<std::mutex> guard(FSendLock);
  const int fd = FSocket.load();
  // A socket that is still connecting would hold the send until connect() ends.
  if (fd == -1 || FConnecting.load()) return 0;
  if (FTlsChannel) return SendTls(header, payload);
  const std::array<uint8_t, 44> head = header.Encode();
  const size_t total = pworks::PacketSize(header, payload);
  iovec parts[2] = {{const_cast<uint8_t*>(head.data()), head.size()}, {nullptr, 0}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 1;
  if (total > head.size()) {
    parts[1] = {const_cast<uint8_t*>(payload->data()), total - head.size()};
    message.msg_iovlen = 2;
  }
  const size_t sent = sendBefore(fd, message, total, FSendTimeoutMs);
  // A packet only partly on the wire, or a peer that takes in too little: the stream is done for.
  if (sent < total && FConnectReported.load()) {
    qCWarning(lcSend, "packet type 0x%04x: %zu of %zu bytes sent, connection ended", header.MsgType, sent, total);
    Terminate();
  }
  return static_cast<int32_t>(sent);
}

long TClientSocket::Receive(uint8_t* buffer, size_t capacity) {
  std::lock_guard<std::mutex> guard(FSendLock);
  const int fd = FSocket.load();
  if (fd == -1) {
    errno = EBADF;
    return -1;
  }
  if (!FTlsChannel) {
    ssize_t n;
    do {
      n = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
  }
  size_t got = 0;
  switch (FTlsChannel->Read(buffer, capacity, got)) {
    case client::TTlsChannel::Step::Done: return static_cast<long>(got);
    case client::TTlsChannel::Step::WantRead:
    case client::TTlsChannel::Step::WantWrite: errno = EAGAIN; return -1;
    case client::TTlsChannel::Step::Closed: return 0;
    case client::TTlsChannel::Step::Failed: break;
  }
  qCInfo(lcRead) << "TLS read failed:" << FTlsChannel->Error().c_str();
  errno = ECONNRESET;
  return -1;
}

// The notifications are kept, only silenced: Detach may be called from inside one of them (a
// reconnect from OnDisconnect), and a callable must not be destroyed while it runs.
void TClientSocket::Detach() { FDetached = true; }

void TClientSocket::CloseSocket() {
  std::lock_guard<std::mutex> guard(FSendLock);
  FTlsChannel.reset();  // before its descriptor is closed
  const int fd = FSocket.exchange(-1);
  if (fd != -1) {
    ::close(fd);
    // Only sockets made by a run are counted; a holder may hand an idle worker a descriptor.
    if (FCounted) gOpenSockets.fetch_sub(1);
    FCounted = false;
  }
}

void TClientSocket::DoConnect() {
  Synchronize([this] {
    FConnectReported = true;
    FConnecting = false;
    if (!FDetached && FOnConnect) FOnConnect(this);
  });
}

void TClientSocket::DoDisconnect() {
  Synchronize([this] {
    FDisconnectDue = false;
    if (!FDetached && FOnDisconnect) FOnDisconnect(this);
  });
}

void TClientSocket::DoRead() {
  Synchronize([this] {
    if (!FDetached && FOnRead) FOnRead(this);
  });
}

void TClientSocket::DoError() {
  Synchronize([this] {
    if (!FDetached && FError.load() != 0 && FOnError) FOnError(this);
  });
}

// connect() without blocking, so that a stop (Terminate) or FConnectTimeoutMs ends it; the socket is
// blocking again afterwards, as the rest of the run expects.
TClientSocket::TConnectResult TClientSocket::ConnectTo(const sockaddr_in& address) {
  using Clock = std::chrono::steady_clock;
  const int fd = FSocket.load();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return TConnectResult::Failed;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) return TConnectResult::Failed;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(FConnectTimeoutMs);
  while (rc != 0) {
    if (Terminated()) return TConnectResult::Stopped;
    int wait = -1;
    if (FConnectTimeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        qCInfo(lcSession) << "connect to" << FServerHost.c_str() << "port" << FServerPort << "not done within"
                          << FConnectTimeoutMs << "ms";
        return TConnectResult::Failed;
      }
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {WakeupHandle(), POLLIN, 0}};
    const int n = ::poll(fds, 2, wait);
    if (n < 0 && errno != EINTR) return TConnectResult::Failed;
    if (n <= 0 || (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return TConnectResult::Failed;
    rc = 0;
  }
  if (Terminated()) return TConnectResult::Stopped;
  return ::fcntl(fd, F_SETFL, flags) == -1 ? TConnectResult::Failed : TConnectResult::Connected;
}

// Waits until the socket is readable or a stop is requested; no wake-up while idle.
bool TClientSocket::WaitReadable() {
  pollfd fds[2] = {{FSocket.load(), POLLIN, 0}, {WakeupHandle(), POLLIN, 0}};
  const int n = ::poll(fds, 2, -1);
  if (n <= 0) return false;
  return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void TClientSocket::Execute() {
  try {
    FError = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
      FSocketPending = false;
      FConnecting = false;
      FError = client::kErrorSocketNotCreated;
      DoError();
      return;
    }
    gOpenSockets.fetch_add(1);
    FCounted = true;
    FDisconnectDue = true;  // before the handle is published: the holder reads them in that order
    FSocket = fd;
    FSocketPending = false;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FServerPort);
    address.sin_addr.s_addr = ::inet_addr(FServerHost.c_str());
    // 0.0.0.0 is what a failed name lookup gives. Linux would take it for this machine and connect
    // to whatever listens here; it is no server's address, so the connection cannot be made.
    const TConnectResult connected =
        address.sin_addr.s_addr == htonl(INADDR_ANY) ? TConnectResult::Failed : ConnectTo(address);
    if (connected != TConnectResult::Connected) {
      FConnecting = false;
      // A stop asked for during the connect ends the run without an error: nobody waits for one.
      if (connected == TConnectResult::Failed) {
        FError = client::kErrorNotConnected;
        DoError();
      }
      CloseSocket();
      DoDisconnect();
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    pworks::EnableKeepAlive(fd);
    // Data left unacknowledged (a ping to a vanished peer) ends the connection after this long;
    // keep-alive alone never probes while sends are outstanding.
    const unsigned userTimeout = UserTimeoutMs;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    if (FTls != TTlsSetting::Off && !SettleTls()) {
      FConnecting = false;
      if (!Terminated()) DoError();
      CloseSocket();
      DoDisconnect();
      return;
    }
    DoConnect();

    while (!Terminated() && FSocket.load() != -1) {
      // Records already decrypted inside TLS are read without waiting: poll cannot announce them.
      if (!TlsBuffered()) {
        if (!WaitReadable() || Terminated()) continue;
        int waiting = 0;
        if (::ioctl(FSocket.load(), FIONREAD, &waiting) != 0) waiting = 0;
        if (waiting == 0) {
          // The peer has ended the stream (or reset it).
          if (FReadAtEnd) DoRead();
          break;
        }
      }
      DoRead();
    }
    CloseSocket();
    DoDisconnect();
  } catch (...) {
    // A notification handler failed: no further notification, the socket is closed, the run ends.
    FSocketPending = false;
    FConnecting = false;
    FDisconnectDue = false;  // before the close: the holder never sees a closed socket still due
    CloseSocket();
    throw;
  }
}
