// TClientSocket: creates and connects one socket, then waits for it to become readable and hands
// each notification to the user-interface thread. It never reads or writes payload itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "client/client_socket.h"
#include "client/pworks_net.h"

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

int32_t TClientSocket::SendPacket(const pworks::TPacketHeader& header, const pworks::TPayload* payload) {
  std::lock_guard<std::mutex> guard(FSendLock);
  const int32_t sent = pworks::SendPacket(FSocket.load(), header, payload);
  // A packet only partly on the wire, or a peer that stopped reading: the stream is done for.
  if (FConnected.load() && sent >= 0 && static_cast<size_t>(sent) < pworks::PacketSize(header, payload)) Terminate();
  return sent;
}

// The notifications are kept, only silenced: Detach may be called from inside one of them (a
// reconnect from OnDisconnect), and a callable must not be destroyed while it runs.
void TClientSocket::Detach() { FDetached = true; }

void TClientSocket::CloseSocket() {
  std::lock_guard<std::mutex> guard(FSendLock);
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
    if (!FDetached && FOnConnect) FOnConnect(this);
  });
}

void TClientSocket::DoDisconnect() {
  Synchronize([this] {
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
      FError = 1;
      DoError();
      return;
    }
    gOpenSockets.fetch_add(1);
    FCounted = true;
    FSocket = fd;
    FSocketPending = false;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FServerPort);
    address.sin_addr.s_addr = ::inet_addr(FServerHost.c_str());
    // 0.0.0.0 is what a failed name lookup gives. Linux would take it for this machine and connect
    // to whatever listens here; it is no server's address, so the connection cannot be made.
    int rc = -1;
    if (address.sin_addr.s_addr != htonl(INADDR_ANY)) {
      do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
      FError = 2;
      DoError();
      CloseSocket();
      DoDisconnect();
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    pworks::EnableKeepAlive(fd);
    if (FSendTimeoutMs > 0) {
      const timeval bound{FSendTimeoutMs / 1000, (FSendTimeoutMs % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    }
    FConnected = true;
    DoConnect();

    while (!Terminated() && FSocket.load() != -1) {
      if (!WaitReadable() || Terminated()) continue;
      int waiting = 0;
      if (::ioctl(FSocket.load(), FIONREAD, &waiting) != 0) waiting = 0;
      if (waiting == 0) break;
      DoRead();
    }
    CloseSocket();
    DoDisconnect();
  } catch (...) {
    // A notification handler failed: no further notification, the socket is closed, the run ends.
    FSocketPending = false;
    CloseSocket();
    throw;
  }
}
