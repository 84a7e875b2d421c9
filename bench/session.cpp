/*
 * Signs a component in and out against the benchmark's own server, turning its notifications into
 * blocking waits through Gate.
 */
#include "bench/session.h"

#include <QMetaObject>
#include <QTimer>

namespace bench {

void Gate::open() {
  m_open = true;
  // Queued, so the quit runs on the loop's thread, and one posted just before exec starts still
  // ends it.
  QMetaObject::invokeMethod(
      &m_loop, [this] { m_loop.quit(); }, Qt::QueuedConnection);
}

bool Gate::wait(int timeoutMs) {
  if (m_open) return true;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
  limit.start(timeoutMs);
  while (!m_open && limit.isActive()) m_loop.exec();
  return m_open;
}

Session::Session(BenchServer::Script script) : server(std::move(script)) {
  kestrix.Host = "127.0.0.1";
  kestrix.Port = server.port();
  kestrix.Mail = "bench@mail.ru";
  kestrix.PassWord = "bench-password";
  kestrix.Caption = "bench";
  kestrix.SetStatus(OnLine);
  // Saved before it is zeroed, so a benchmark can put the component's own pacing back.
  defaultSendGap = kestrix.SendGap;
  kestrix.SendGap = 0;
}

bool Session::signIn() {
  Gate signedIn;
  kestrix.OnConnect = [this](TObject*) { kestrix.SendHello(); };
  kestrix.OnHello = [this](TObject*) { kestrix.SendLogin(); };
  kestrix.OnSuccesAuthorize = [&signedIn](TObject*) { signedIn.open(); };
  kestrix.Connect();
  const bool ok = signedIn.wait();
  // The handler refers to the local gate, so it must go before signIn returns.
  kestrix.OnSuccesAuthorize = nullptr;
  return ok;
}

void Session::signOut() {
  Gate down;
  kestrix.OnDisconnect = [&down](TObject*) { down.open(); };
  kestrix.Disconnect();
  down.wait(10000);
  kestrix.OnDisconnect = nullptr;
}

}  // namespace bench
