// TClientSocket's TLS: the MRIM_CS_SSL request and its answer in the clear, the handshake on the
// non-blocking socket with its waits folded into poll, the certificate's trust, and the encrypted
// sends. The exchange and the handshake are bounded by FTlsTimeoutMs in all and FTlsStallMs between
// two steps, and a stop request ends them at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "client/client_socket.h"
#include "client/codes.h"
#include "client/logging.h"
#include "client/tls_channel.h"
#include "protocol/mrim.h"

using Clock = std::chrono::steady_clock;
using Step = client::TTlsChannel::Step;

namespace {
constexpr auto kNoDeadline = Clock::time_point::max();

Clock::time_point after(int ms) { return ms > 0 ? Clock::now() + std::chrono::milliseconds(ms) : kNoDeadline; }
}  // namespace

bool TClientSocket::FailTls(const std::string& reason) {
  if (Terminated()) return false;
  FTlsReason = reason;
  FError = client::kErrorTls;
  qCInfo(lcSession) << "TLS with" << FServerHost.c_str() << "port" << FServerPort << "failed:" << reason.c_str();
  return false;
}

TClientSocket::TWait TClientSocket::WaitFor(short events, Clock::time_point stallDeadline) {
  const Clock::time_point deadline = std::min(FTlsDeadline, stallDeadline);
  for (;;) {
    int wait = -1;
    if (deadline != kNoDeadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TWait::Overdue;
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{FSocket.load(), events, 0}, {WakeupHandle(), POLLIN, 0}};
    const int n = ::poll(fds, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (Terminated()) return TWait::Stopped;
    if (n < 0) return TWait::Stopped;
    if (n > 0) return TWait::Ready;
  }
}

bool TClientSocket::SettleTls() {
  const int fd = FSocket.load();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  FTlsDeadline = after(FTlsTimeoutMs);
  bool offered = false;
  if (!ExchangeSslRequest(offered)) return false;
  if (!offered) {
    if (FTls == TTlsSetting::Required) return FailTls("сервер не предлагает шифрование");
    if (FTlsExpected) return FailTls("сервер перестал предлагать шифрование");
    FTlsReason = "сервер не предлагает шифрование";
    qCInfo(lcSession) << "the server offers no TLS: the session goes on in the clear";
  } else if (!RunHandshake() || !TrustCertificate()) {
    return false;
  }
  bool settled = false;
  Synchronize([this, &settled] {
    settled = !FDetached && !Terminated();
    if (settled && FOnTlsSettled) FOnTlsSettled(this);
  });
  return settled && !Terminated();
}

// The request goes out alone, and its answer is read to its last byte and no further before
// anything else is sent: a server that finds the ClientHello in the same read throws it away.
bool TClientSocket::ExchangeSslRequest(bool& offered) {
  const std::array<uint8_t, 44> request = FTlsRequest.Encode();
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(FSocket.load(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FailTls("запрос шифрования не отправлен");
    const TWait waited = WaitFor(POLLOUT, after(FTlsStallMs));
    if (waited == TWait::Stopped) return false;
    if (waited == TWait::Overdue) return FailTls("запрос шифрования не отправлен вовремя");
  }
  std::array<uint8_t, 44> answer{};
  size_t got = 0;
  static constexpr uint8_t kMagic[4] = {0xEF, 0xBE, 0xAD, 0xDE};
  while (got < answer.size()) {
    const ssize_t n = ::recv(FSocket.load(), answer.data() + got, answer.size() - got, MSG_DONTWAIT);
    if (n > 0) {
      const size_t before = got;
      got += static_cast<size_t>(n);
      for (size_t i = before; i < std::min<size_t>(got, 4); ++i)
        if (answer[i] != kMagic[i]) {
          if (answer[0] == 0x15 || answer[0] == 0x16)
            return FailTls("сервер прислал запись TLS вместо ответа на запрос шифрования");
          return FailTls("ответ на запрос шифрования не пакет MRIM");
        }
      continue;
    }
    if (n == 0) return FailTls("сервер закрыл соединение, не ответив на запрос шифрования");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailTls("соединение прервано до ответа на запрос шифрования");
    const TWait waited = WaitFor(POLLIN, after(FTlsStallMs));
    if (waited == TWait::Stopped) return false;
    if (waited == TWait::Overdue) return FailTls("нет ответа на запрос шифрования");
  }
  const pworks::TPacketHeader header = pworks::TPacketHeader::Decode(answer);
  if (header.DataLength != 0 || (header.MsgType != mrim::MRIM_CS_SSL_OK && header.MsgType != mrim::MRIM_CS_SSL_FAILURE))
    return FailTls("ответ на запрос шифрования не по протоколу");
  offered = header.MsgType == mrim::MRIM_CS_SSL_OK;
  return true;
}

bool TClientSocket::RunHandshake() {
  std::string error;
  std::unique_ptr<client::TTlsChannel> channel = client::TTlsChannel::Create(FSocket.load(), FTlsHostName, error);
  if (!channel) return FailTls("TLS недоступен: " + error);
  for (;;) {
    const Step step = channel->Handshake();
    if (step == Step::Done) break;
    if (step == Step::Closed) return FailTls("сервер закрыл соединение во время установки шифрования");
    if (step == Step::Failed) return FailTls("ошибка установки шифрования: " + channel->Error());
    const TWait waited = WaitFor(step == Step::WantRead ? POLLIN : POLLOUT, after(FTlsStallMs));
    if (waited == TWait::Stopped) return false;
    if (waited == TWait::Overdue) return FailTls("шифрование не установлено вовремя");
  }
  FTlsCertificate = channel->PeerCertificate();
  FTlsVersion = channel->Version();
  FTlsCipher = channel->Cipher();
  FTlsVouched = channel->Trusted();
  {
    std::lock_guard<std::mutex> guard(FSendLock);
    FTlsChannel = std::move(channel);
  }
  return true;
}

// A certificate the system's store vouches for is taken; otherwise its pin decides, and without a
// pin the user does, while nothing of the session has been sent.
bool TClientSocket::TrustCertificate() {
  const std::string& fingerprint = FTlsCertificate.Fingerprint;
  if (FTlsVouched) {
    FTlsEncrypted = true;
    return true;
  }
  if (fingerprint.empty()) return FailTls("сервер не предъявил сертификат");
  const std::string pin = client::TTlsChannel::NormalizedPin(FTlsPin);
  if (!pin.empty() || !FTlsPin.empty()) {
    if (pin != fingerprint) return FailTls("сертификат сервера изменился");
    FTlsEncrypted = true;
    return true;
  }
  bool trust = false;
  Synchronize([this, &trust] {
    if (!FDetached && !Terminated() && FOnTlsCertificate) trust = FOnTlsCertificate(FTlsCertificate);
  });
  if (Terminated()) return false;
  if (!trust) return FailTls("сертификат сервера не принят, отпечаток SHA-256 " + fingerprint);
  FTlsEncrypted = true;
  return true;
}

// Header and payload leave in one write, so each packet is its own record: servers of this kind
// take one packet per record and lose a second one in the same record.
int32_t TClientSocket::SendTls(const pworks::TPacketHeader& header, const pworks::TPayload* payload) {
  std::vector<uint8_t> bytes;
  bytes.reserve(pworks::PacketSize(header, payload));
  pworks::AppendPacket(bytes, header, payload);
  const Clock::time_point deadline = after(FSendTimeoutMs);
  const int fd = FSocket.load();
  for (;;) {
    const Step step = FTlsChannel->Write(bytes.data(), bytes.size());
    if (step == Step::Done) return static_cast<int32_t>(bytes.size());
    int wait = -1;
    if (deadline != kNoDeadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      wait = static_cast<int>(left);
    }
    if (step != Step::WantRead && step != Step::WantWrite) break;
    pollfd room{fd, static_cast<short>(step == Step::WantRead ? POLLIN : POLLOUT), 0};
    if (::poll(&room, 1, wait) < 0 && errno != EINTR) break;
  }
  // A record cut short leaves the stream unusable.
  if (FConnectReported.load()) {
    qCInfo(lcSend, "packet type 0x%04x not sent over TLS, connection ended", header.MsgType);
    Terminate();
  }
  return 0;
}

bool TClientSocket::TlsBuffered() {
  std::lock_guard<std::mutex> guard(FSendLock);
  return FTlsChannel && FTlsChannel->Pending();
}
