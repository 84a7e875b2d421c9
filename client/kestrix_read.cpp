// TKestrix: reading packets off the session socket, the dispatch table and the connection-level
// handlers. Bytes are read without blocking into a buffer of the component's own, and every
// complete packet in it is handled in one notification. A packet that has only begun to arrive
// stays in the buffer while the event loop runs on; the worker reports its next bytes, and a packet
// not whole ReadTimeout after its first byte ends the connection.
#include <sys/socket.h>

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "client/logging.h"
#include "protocol/mrim.h"

using namespace pworks;

namespace {
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t HEADER_BYTES = mrim::HEADER_SIZE;

// A header that does not start with the magic, or announces more than the cap, means the stream
// has lost its framing: nothing after it can be trusted, and nothing is allocated for it.
bool framed(const TPacketHeader& h) { return h.Magic == mrim::CS_MAGIC && h.DataLength <= mrim::MAX_PAYLOAD_LENGTH; }
}  // namespace

// Appends whatever is waiting on the connection without blocking; `got` is the count received.
TKestrix::Pull TKestrix::PullWaiting(TClientSocket& worker, size_t& got) {
  std::vector<uint8_t>& input = FSession->FInput;
  size_t& head = FSession->FInputHead;
  if (head > 0 && head == input.size()) {
    input.clear();
    head = 0;
  } else if (head > kReadChunk) {
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
  const size_t old = input.size();
  input.resize(old + kReadChunk);
  const long n = worker.Receive(input.data() + old, kReadChunk);
  got = n > 0 ? static_cast<size_t>(n) : 0;
  input.resize(old + got);
  if (n > 0) return Pull::Got;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Pull::Nothing;
  return Pull::Ended;
}

void TKestrix::ClearInput() {
  FSession->FInput.clear();
  FSession->FInputHead = 0;
  FSession->FPartialStart.reset();
  if (FReadTimer) FReadTimer->stop();
}

void TKestrix::EndConnectionWithError() {
  ClearInput();
  // Stopped before the error is raised: a handler that runs a nested event loop must not see the
  // rest of a stream whose framing is lost.
  if (FSocket) FSocket->Terminate();
  RaiseError(client::kErrorPacketNotWhole);
}

void TKestrix::ReadStalled() {
  if (!FSocket || !Connected() || FSession->FInput.size() <= FSession->FInputHead) return;
  qCWarning(lcRead) << "a packet was not whole within" << ReadTimeout
                    << "ms of its first byte:" << FSession->FInput.size() - FSession->FInputHead << "bytes in";
  EndConnectionWithError();
}

// Runs one dispatch; false when a handler destroyed the component, which must then not be touched.
bool TKestrix::DispatchGuarded(const TPacketHeader& h, std::span<const uint8_t> payload) {
  const TDestroyedWatch watch(FDestroyed);
  Dispatch(h, payload);
  return !watch.Destroyed();
}

void TKestrix::ReadPacket(TObject* Sender) {
  // A connection asked to stop reads nothing more; its worker ends on its next loop test.
  if (Sender != FSocket.get() || !FSocket || FSocket->Terminated()) return;
  std::shared_ptr<TClientSocket> worker = FSocket;
  // Kept while handlers run: the payload they read lies in its buffer, also when a nested event
  // loop ends the session meanwhile.
  const std::shared_ptr<TSessionState> session = FSession;
  std::vector<uint8_t>& input = session->FInput;
  size_t& head = session->FInputHead;
  // Not while handlers run: one that opens a nested event loop must not see the buffer cleared.
  FReadTimer->stop();
  size_t taken = 0;
  for (;;) {
    // Every complete packet in the buffer.
    while (input.size() - head >= HEADER_BYTES) {
      const TPacketHeader h = TPacketHeader::Decode(std::span<const uint8_t, 44>(input.data() + head, HEADER_BYTES));
      if (!framed(h)) {
        if (h.Magic != mrim::CS_MAGIC)
          qCWarning(lcRead, "header without the magic (0x%08x): framing lost", h.Magic);
        else
          qCWarning(lcRead, "DataLength %u over %u: framing lost", h.DataLength, mrim::MAX_PAYLOAD_LENGTH);
        EndConnectionWithError();
        return;
      }
      const size_t total = HEADER_BYTES + h.DataLength;
      if (input.size() - head < total) break;
      const std::span<const uint8_t> payload(input.data() + head + HEADER_BYTES, h.DataLength);
      head += total;
      session->FDispatchedBytes += total;
      if (!DispatchGuarded(h, payload)) return;
      if (FSession != session) return;
      if (worker->Terminated() || FSocket != worker) {
        ClearInput();
        return;
      }
    }
    // Past the budget the event loop gets its turn; the worker reports again while bytes wait.
    if (taken >= ReadBudget) break;
    size_t got = 0;
    const Pull pulled = PullWaiting(*worker, got);
    taken += got;
    if (pulled == Pull::Nothing) break;
    if (pulled == Pull::Ended) {
      // Finished here, while the socket is still open: the peer may only have closed its sending
      // side, and what the handlers send (a receipt, a grant) still reaches it before the close.
      // Stored-message deletions are kept for the next sign-in instead: a server that closes the
      // session does not read them any more.
      FQueue.DropWaiting(mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE);
      if (FinishCutPacket()) FQueue.Flush();
      return;
    }
  }
  if (input.size() == head) {
    ClearInput();
  } else {
    // A packet has begun to arrive. Its deadline runs from its first byte, so a trickle of bytes
    // cannot hold the session longer than ReadTimeout; 0 waits without a bound.
    if (session->FPartialStart != session->FDispatchedBytes) {
      session->FPartialStart = session->FDispatchedBytes;
      session->FPartialClock.start();
    }
    if (ReadTimeout > 0)
      FReadTimer->start(static_cast<int>(std::max<qint64>(0, ReadTimeout - session->FPartialClock.elapsed())));
  }
}

// The peer ended the stream with a packet unfinished: a cut header is code 4; a cut payload is
// handed on with the bytes that arrived, so a field cut short reads as 0 or empty, never as filler.
// False when a handler destroyed the component.
bool TKestrix::FinishCutPacket() {
  const std::vector<uint8_t>& input = FSession->FInput;
  const size_t head = FSession->FInputHead;
  const size_t left = input.size() - head;
  if (left == 0) return true;
  if (left < HEADER_BYTES) {
    ClearInput();
    const TDestroyedWatch watch(FDestroyed);
    RaiseError(client::kErrorPacketNotWhole);
    return !watch.Destroyed();
  }
  const TPacketHeader h = TPacketHeader::Decode(std::span<const uint8_t, 44>(input.data() + head, HEADER_BYTES));
  std::vector<uint8_t> arrived(input.begin() + static_cast<std::ptrdiff_t>(head + HEADER_BYTES), input.end());
  ClearInput();
  return DispatchGuarded(h, arrived);
}

void TKestrix::Dispatch(const TPacketHeader& h, std::span<const uint8_t> p) {
  qCDebug(lcRead, "<- %s seq %u len %u", client::PacketTypeName(h.MsgType).constData(), h.Seq, h.DataLength);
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
    case mrim::MRIM_CS_ADD_CONTACT_ACK: HandleAddContactAck(h, p); break;
    case mrim::MRIM_CS_AUTHORIZE_ACK: HandleAuthorizeAck(h, p); break;
    case mrim::MRIM_CS_CONTACT_LIST2: HandleContactList(h, p); break;
    case mrim::MRIM_CS_USER_INFO: HandleUserInfo(h, p); break;
    case mrim::MRIM_CS_ANKETA_INFO: HandleAnketaInfo(h, p); break;
    case mrim::MRIM_CS_MAILBOX_STATUS: HandleMailboxStatus(h, p); break;
    case mrim::MRIM_CS_NEW_MAIL: HandleNewMail(h, p); break;
    case mrim::MRIM_CS_OFFLINE_MESSAGE_ACK: HandleOfflineMessage(h, p); break;
    default:  // every unknown type is dropped
      qCDebug(lcRead, "packet type 0x%04x with %u bytes dropped", h.MsgType, h.DataLength);
      break;
  }
}

namespace {
// Stores the period's milliseconds as the 32-bit field holds them, and arms the ping timer only for a
// period whose milliseconds fit: 0 would fire as fast as the loop turns, and a product past INT32_MAX
// wraps (115964117 s to 8 ms). Such periods get no ping timer.
void armPing(platform::TimerWindow& window, uint32_t periodSeconds, int32_t& periodMs) {
  const uint64_t milliseconds = uint64_t{periodSeconds} * 1000u;
  periodMs = static_cast<int32_t>(static_cast<uint32_t>(milliseconds));
  window.KillTimer(client::kPingTimer);
  if (milliseconds > 0 && milliseconds <= INT32_MAX)
    window.SetTimer(client::kPingTimer, static_cast<int>(milliseconds));
}
}  // namespace

void TKestrix::HandleHelloAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  FQueue.Answered(mrim::MRIM_CS_HELLO);
  protocol::PacketReader reader(h, p);
  armPing(*FWindowHandle, protocol::HelloAck::Parse(reader).pingPeriod, FPingPeriod);
  FGreetingTimer->stop();
  if (OnHello) OnHello(this);
}

void TKestrix::HandleLoginAck() {
  FQueue.Answered(mrim::MRIM_CS_LOGIN2);
  FLoginTimer->stop();
  FSession->FSignedIn = true;
  SendCarriedDeletions();
  ReleaseHeld();
  if (!RaiseSendFailures()) return;
  if (OnSuccesAuthorize) OnSuccesAuthorize(this);
}

void TKestrix::HandleLoginRej(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const std::string reason = protocol::LoginRej::Parse(reader).reason;
  FLoginTimer->stop();
  FStatus = OffLine;
  if (OnErrorAuthorize) OnErrorAuthorize(this, reason);
}

void TKestrix::HandleLogout(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const uint32_t reason = protocol::Logout::Parse(reader).reason;
  FStatus = OffLine;
  if (OnLogOut) OnLogOut(this, reason);
}

void TKestrix::HandleConnectionParams(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  armPing(*FWindowHandle, protocol::ConnectionParams::Parse(reader).pingPeriod, FPingPeriod);
}
