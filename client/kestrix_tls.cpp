// TKestrix: what the component asks of the worker's TLS and what it tells the application: the
// request's header and the trust settings, the encrypted session's version and cipher, a refusal's
// reason and the question about a certificate nobody vouches for.
#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "client/logging.h"
#include "client/tls_channel.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"

std::string TKestrix::TlsLibraryVersion() { return client::TTlsChannel::LibraryVersion(); }

void TKestrix::PrepareTls(TClientSocket& worker) {
  FTlsVersion.clear();
  FTlsCipher.clear();
  FTlsFailure.clear();
  FTlsVouchedBySystem = false;
  worker.FTls = Tls;
  if (Tls == TTlsSetting::Off) return;
  // The request takes a sequence number of its own, like every other request of the connection.
  worker.FTlsRequest = NewHeader(FSeq++, mrim::MRIM_CS_SSL);
  worker.FTlsHostName = TlsHostName.empty() ? Host : TlsHostName;
  worker.FTlsPin = TlsPin;
  worker.FTlsExpected = TlsExpected;
  worker.FTlsTimeoutMs = GreetingTimeout;
  worker.FTlsStallMs = ReadTimeout;
  worker.FOnTlsSettled = Guarded(&TKestrix::SessionTlsSettled);
  std::weak_ptr<TKestrix*> alive = FAlive;
  TClientSocket* asking = &worker;
  worker.FOnTlsCertificate = [alive, asking](const TTlsCertificate& certificate) {
    auto self = alive.lock();
    return self && (*self)->FSocket.get() == asking && (*self)->AskTrust(certificate);
  };
}

bool TKestrix::AskTrust(const TTlsCertificate& certificate) {
  qCInfo(lcSession) << "asking whether to trust the certificate" << certificate.Fingerprint.c_str();
  if (!OnTlsCertificate) return false;
  bool trust = false;
  {
    const TDestroyedWatch watch(FDestroyed);
    OnTlsCertificate(this, certificate, trust);
    if (watch.Destroyed()) return false;
  }
  if (trust) TlsPin = certificate.Fingerprint;
  return trust;
}

void TKestrix::SessionTlsSettled(TObject* Sender) {
  if (Sender != FSocket.get()) return;
  const TClientSocket& worker = *FSocket;
  if (!worker.FTlsEncrypted) {
    TlsRefused(worker.FTlsReason);  // the session goes on in the clear
    return;
  }
  FTlsVersion = worker.FTlsVersion;
  FTlsCipher = worker.FTlsCipher;
  FTlsVouchedBySystem = worker.FTlsVouched;
  TlsExpected = true;
  qCInfo(lcSession) << "session encrypted:" << FTlsVersion.c_str() << FTlsCipher.c_str();
  if (OnTls) OnTls(this, FTlsVersion, FTlsCipher);
}

// The worker's reasons are UTF-8; the component hands them out in the application's encoding.
bool TKestrix::TlsRefused(const std::string& reason) {
  FTlsFailure = UTF8Text ? reason : protocol::toWire(QString::fromStdString(reason));
  const TDestroyedWatch watch(FDestroyed);
  if (OnTlsRefused) OnTlsRefused(this, FTlsFailure);
  return !watch.Destroyed();
}
