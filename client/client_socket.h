// TClientSocket: the connection worker. Its thread creates and connects one socket, waits for it to
// become readable and hands each notification (connect, read, error, disconnect) to the user-interface
// thread through Synchronize. The only state it shares with that thread is its socket handle and stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/events.h"
#include "platform/tthread.h"
#include "protocol/pworks.h"

struct sockaddr_in;

namespace client {
class TTlsChannel;
}

class TClientSocket : public platform::TThread {
 public:
  // Created suspended; the creator sets the server and notifications, then calls Resume.
  static std::shared_ptr<TClientSocket> Create();
  TClientSocket();
  ~TClientSocket() override;

  std::atomic<int> FSocket{-1};
  std::string FServerHost;
  uint16_t FServerPort = 0;
  std::string FLocalAddress;
  std::atomic<uint8_t> FError{0};
  // Set by the creator before Resume, cleared once the run has made its socket (or failed to):
  // a worker on its way to a socket counts as connected, so a second Connect cannot slip in.
  std::atomic<bool> FSocketPending{false};
  // Longest time one packet may take to go out, set by the creator before Resume; 0: no bound.
  int FSendTimeoutMs = 0;
  // Longest time connect() may take, set by the creator before Resume; past it the run fails with
  // code 2. 0: no bound. A stop asked for meanwhile ends the run at once, without an error.
  int FConnectTimeoutMs = 0;
  // Set by the creator before Resume, cleared when the connect notification is delivered or the
  // connection cannot be made: meanwhile every send fails at once instead of waiting for connect().
  std::atomic<bool> FConnecting{false};
  // Set by the creator before Resume: when the peer ends the stream, one more read notification is
  // delivered while the socket is still open, so the holder can finish what it has read.
  bool FReadAtEnd = false;
  TNotifyEvent FOnDisconnect;
  TNotifyEvent FOnConnect;
  TNotifyEvent FOnRead;
  TNotifyEvent FOnError;

  // TLS, set by the creator before Resume. With FTls other than Off the run asks the server for TLS
  // (FTlsRequest) once connected and settles it before the connect notification: meanwhile every
  // send fails at once, as while connecting.
  TTlsSetting FTls = TTlsSetting::Off;
  pworks::TPacketHeader FTlsRequest;
  std::string FTlsHostName;   // checked against the certificate
  std::string FTlsPin;        // SHA-256 of a certificate accepted before, lowercase hex
  bool FTlsExpected = false;  // the server gave TLS before: a refusal ends the connection
  int FTlsTimeoutMs = 0;      // the whole exchange and handshake; 0: no bound
  int FTlsStallMs = 0;        // between two steps of it; 0: no bound
  // Asked on the user-interface thread, with the handshake held, about a certificate nobody vouched
  // for and no pin covers; true goes on.
  std::function<bool(const TTlsCertificate&)> FOnTlsCertificate;
  // Raised on the user-interface thread when TLS is settled and the connection goes on (encrypted,
  // or in the clear after a refusal that FTls allows), before the connect notification.
  TNotifyEvent FOnTlsSettled;
  // The outcome, written by the run before FOnTlsSettled or FOnError, read in them.
  bool FTlsEncrypted = false;
  bool FTlsVouched = false;  // the system's store vouched for the certificate and its host
  std::string FTlsVersion, FTlsCipher, FTlsReason;
  TTlsCertificate FTlsCertificate;

  // Sends one whole packet on the user-interface thread; never on a handle that was closed. While
  // FConnecting nothing is sent and 0 is returned at once. The packet has FSendTimeoutMs in all; once
  // connected, a send that falls short ends the connection: part of a packet is in the stream, or
  // the peer takes in too little for the packet to leave in time.
  int32_t SendPacket(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  // Takes what has arrived without blocking, like recv with MSG_DONTWAIT (decrypted over TLS):
  // the count, 0 at the end of the stream, -1 with errno (EAGAIN: nothing yet). User-interface thread.
  long Receive(uint8_t* buffer, size_t capacity);
  // True from the moment the run has made its socket until its disconnect notification has been
  // handled (or the run ended without one): until then the connection is not over for its holder.
  bool DisconnectDue() const { return FDisconnectDue.load(); }

  // Silences every notification, so nothing of this worker reaches its creator any more.
  // User-interface thread only, like the notifications themselves.
  void Detach();

  // TCP_USER_TIMEOUT of every connection: a peer that acknowledges nothing for this long is gone.
  static constexpr unsigned UserTimeoutMs = 90000;

  // Number of sockets currently open by all workers (for leak checks).
  static int OpenSocketCount();

 protected:
  void Execute() override;

 private:
  enum class TConnectResult { Connected, Failed, Stopped };
  TConnectResult ConnectTo(const sockaddr_in& address);
  void DoConnect();
  void DoDisconnect();
  void DoRead();
  void DoError();
  void CloseSocket();
  bool WaitReadable();
  // TLS (client_socket_tls.cpp). False when the connection cannot go on: FError and FTlsReason set,
  // or a stop was asked for.
  bool SettleTls();
  enum class TWait { Ready, Stopped, Overdue };
  TWait WaitFor(short events, std::chrono::steady_clock::time_point deadline);
  bool ExchangeSslRequest(bool& offered);
  bool RunHandshake();
  bool TrustCertificate();
  bool FailTls(const std::string& reason);
  int32_t SendTls(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  bool TlsBuffered();

  std::mutex FSendLock;                       // held by a send, and by the close, so the two never overlap
  bool FDetached = false;                     // read and written on the user-interface thread only
  bool FCounted = false;                      // the open socket was made by Execute (guarded by FSendLock when closed)
  std::atomic<bool> FConnectReported{false};  // the connect notification has reached the holder
  std::atomic<bool> FDisconnectDue{false};
  std::unique_ptr<client::TTlsChannel> FTlsChannel;  // guarded by FSendLock once the run has handed it over
  std::chrono::steady_clock::time_point FTlsDeadline;
};
