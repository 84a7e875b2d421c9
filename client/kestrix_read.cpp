// TKestrix: reading packets off the session socket, the dispatch table and the connection-level
// handlers. Bytes are read into a buffer of the component's own; every complete packet that has
// arrived is handled in one notification, and a packet that has begun to arrive is waited for with
// a bounded wait.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "client/client.h"
#include "client/mrim.h"

using namespace pworks;

namespace {
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t HEADER_BYTES = mrim::HEADER_SIZE;
}

// Appends whatever is waiting on the socket without blocking; false when nothing was.
bool TKestrix::PullWaiting(int fd) {
  if (FInputHead > 0 && FInputHead == FInput.size()) {
    FInput.clear();
    FInputHead = 0;
  } else if (FInputHead > kReadChunk) {
    FInput.erase(FInput.begin(), FInput.begin() + static_cast<std::ptrdiff_t>(FInputHead));
    FInputHead = 0;
  }
  const size_t old = FInput.size();
  FInput.resize(old + kReadChunk);
  ssize_t n;
  do {
    n = ::recv(fd, FInput.data() + old, kReadChunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  FInput.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  return n > 0;
}

TKestrix::Fill TKestrix::FillInput(int fd, size_t need) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ReadTimeout);
  while (FInput.size() - FInputHead < need) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Fill::TimedOut;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Fill::TimedOut;
    if (ready < 0) return Fill::Closed;
    if (!PullWaiting(fd)) {
      if (p.revents & (POLLHUP | POLLERR)) return Fill::Closed;
      // Readable but nothing came: the peer has ended the stream.
      return Fill::Closed;
    }
  }
  return Fill::Complete;
}

void TKestrix::EndConnectionWithError() {
  FInput.clear();
  FInputHead = 0;
  std::shared_ptr<TClientSocket> worker = FSocket;
  RaiseError(4);
  if (worker) worker->Terminate();
}

void TKestrix::ReadPacket(TObject* Sender) {
  if (Sender != FSocket.get() || !FSocket) return;
  std::shared_ptr<TClientSocket> worker = FSocket;
  const int fd = worker->FSocket.load();
  bool destroyed = false;
  FDestroyed = &destroyed;
  struct Reset {
    bool& destroyed;
    bool*& slot;
    ~Reset() {
      if (!destroyed) slot = nullptr;
    }
  } reset{destroyed, FDestroyed};

  do {
    const Fill header = FillInput(fd, HEADER_BYTES);
    if (header != Fill::Complete) {
      if (header == Fill::TimedOut) {
        EndConnectionWithError();
      } else {
        FInput.clear();
        FInputHead = 0;
        RaiseError(4);
      }
      return;
    }
    const TPacketHeader h =
        TPacketHeader::Decode(std::span<const uint8_t, 44>(FInput.data() + FInputHead, HEADER_BYTES));
    if (h.DataLength > mrim::MAX_PAYLOAD_LENGTH) {
      EndConnectionWithError();
      return;
    }
    const size_t total = HEADER_BYTES + h.DataLength;
    const Fill body = FillInput(fd, total);
    if (body == Fill::TimedOut) {
      EndConnectionWithError();
      return;
    }
    // The peer may have ended inside the payload: only the bytes that arrived are handed on, so a
    // field cut short reads as 0 or empty, never as filler that the peer did not send.
    const size_t arrived = std::min(total, FInput.size() - FInputHead) - HEADER_BYTES;
    const std::span<const uint8_t> payload(FInput.data() + FInputHead + HEADER_BYTES, arrived);
    Dispatch(h, payload);
    if (destroyed) return;
    FInputHead += HEADER_BYTES + arrived;
    if (body == Fill::Closed) {
      FInput.clear();
      FInputHead = 0;
      return;
    }
    if (worker->Terminated() || FSocket != worker) {
      FInput.clear();
      FInputHead = 0;
      return;
    }
  } while (FInput.size() > FInputHead || PullWaiting(fd));
}

void TKestrix::Dispatch(const TPacketHeader& h, std::span<const uint8_t> p) {
  switch (h.MsgType) {
    case mrim::MRIM_CS_HELLO_ACK: HandleHelloAck(h, p); break;
    case mrim::MRIM_CS_LOGIN_ACK: HandleLoginAck(); break;
    case mrim::MRIM_CS_LOGIN_REJ: HandleLoginRej(h, p); break;
    case mrim::MRIM_CS_LOGOUT: HandleLogout(h, p); break;
    case mrim::MRIM_CS_CONNECTION_PARAMS: HandleConnectionParams(h, p); break;
    case mrim::MRIM_CS_MESSAGE_ACK: HandleMessageAck(h, p); break;
    case mrim::MRIM_CS_MESSAGE_STATUS: HandleMessageStatus(h, p); break;
    case mrim::MRIM_CS_USER_STATUS: HandleUserStatus(h, p); break;
    case mrim::MRIM_CS_MODIFY_CONTACT_ACK: HandleModifyContactAck(h, p); break;
    case mrim::MRIM_CS_CONTACT_LIST2: HandleContactList(h, p); break;
    case mrim::MRIM_CS_USER_INFO: HandleUserInfo(h, p); break;
    case mrim::MRIM_CS_ANKETA_INFO: HandleAnketaInfo(h, p); break;
    case mrim::MRIM_CS_MAILBOX_STATUS: HandleMailboxStatus(h, p); break;
    case mrim::MRIM_CS_NEW_MAIL: HandleNewMail(h, p); break;
    default: break;  // MRIM_CS_ADD_CONTACT_ACK and every unknown type are dropped
  }
}

namespace {
// A ping period of 0, or one whose milliseconds wrap to a negative number (a period of 2147484 s or
// more), would make a timer that fires as fast as the loop turns: no ping timer then.
void armPing(platform::TimerWindow& window, int32_t periodMs) {
  window.KillTimer(1);
  if (periodMs > 0) window.SetTimer(1, periodMs);
}
}  // namespace

void TKestrix::HandleHelloAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  FPingPeriod = static_cast<int32_t>(GetUL(h, p, cursor) * 1000u);
  armPing(*FWindowHandle, FPingPeriod);
  if (OnHello) OnHello(this);
}

void TKestrix::HandleLoginAck() {
  if (OnSuccesAuthorize) OnSuccesAuthorize(this);
}

void TKestrix::HandleLoginRej(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const std::string reason = GetLPS(h, p, cursor);
  FStatus = OffLine;
  if (OnErrorAuthorize) OnErrorAuthorize(this, reason);
}

void TKestrix::HandleLogout(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t reason = GetUL(h, p, cursor);
  FStatus = OffLine;
  if (OnLogOut) OnLogOut(this, reason);
}

void TKestrix::HandleConnectionParams(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  FWindowHandle->KillTimer(1);
  FPingPeriod = static_cast<int32_t>(GetUL(h, p, cursor) * 1000u);
  armPing(*FWindowHandle, FPingPeriod);
}
