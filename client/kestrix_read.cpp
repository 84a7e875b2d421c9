// TKestrix: reading packets off the session socket, the dispatch table and the connection-level
// handlers. Bytes are read into a buffer of the component's own, without ever waiting: every
// complete packet that has arrived is handled in one notification, and a packet that has begun to
// arrive stays in the buffer until the rest comes or its deadline (ReadTimeout) ends the connection.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "client/client.h"
#include "client/mrim.h"

using namespace pworks;

namespace {
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t HEADER_BYTES = mrim::HEADER_SIZE;
}  // namespace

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
  while (FInput.size() - FInputHead < need) {
    if (PullWaiting(fd)) continue;
    // Nothing more for now; a readable socket that gives nothing has ended its stream.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return Fill::Pending;
    return Fill::Closed;
  }
  return Fill::Complete;
}

void TKestrix::EndConnectionWithError() {
  FWindowHandle->KillTimer(kReadDeadlineTimer);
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
  // Part of a packet has arrived: the rest is read by a later notification, and the deadline for it
  // runs from the first part on.
  auto awaitRest = [this] {
    if (!FWindowHandle->HasTimer(kReadDeadlineTimer))
      FWindowHandle->SetTimer(kReadDeadlineTimer, ReadTimeout > 0 ? ReadTimeout : 0);
  };

  do {
    const Fill header = FillInput(fd, HEADER_BYTES);
    if (header != Fill::Complete) {
      if (header == Fill::Pending) awaitRest(); else EndOfStream();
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
    if (body != Fill::Complete) {
      if (body == Fill::Pending) awaitRest(); else EndOfStream();
      return;
    }
    FWindowHandle->KillTimer(kReadDeadlineTimer);
    const std::span<const uint8_t> payload(FInput.data() + FInputHead + HEADER_BYTES, h.DataLength);
    Dispatch(h, payload);
    if (destroyed) return;
    FInputHead += total;
    if (worker->Terminated() || FSocket != worker) {
      FInput.clear();
      FInputHead = 0;
      return;
    }
  } while (FInput.size() > FInputHead || PullWaiting(fd));
}

void TKestrix::EndOfStream() {
  FWindowHandle->KillTimer(kReadDeadlineTimer);
  const size_t left = FInput.size() - FInputHead;
  if (left == 0) {
    FInput.clear();
    FInputHead = 0;
    return;
  }
  if (left < HEADER_BYTES) {
    FInput.clear();
    FInputHead = 0;
    RaiseError(4);
    return;
  }
  // Only the bytes that arrived are handed on, so a field cut short reads as 0 or empty, never as
  // filler that the peer did not send. The packet is taken out first: a handler may call back in.
  const std::vector<uint8_t> packet(FInput.begin() + static_cast<std::ptrdiff_t>(FInputHead), FInput.end());
  FInput.clear();
  FInputHead = 0;
  const TPacketHeader h = TPacketHeader::Decode(std::span<const uint8_t, 44>(packet.data(), HEADER_BYTES));
  const size_t arrived = std::min<size_t>(h.DataLength, packet.size() - HEADER_BYTES);
  Dispatch(h, std::span<const uint8_t>(packet.data() + HEADER_BYTES, arrived));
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
