#include "bench/session.h"

#include <QMetaObject>
#include <QTimer>

namespace bench {

void Gate::Open() {
  open_ = true;
  QMetaObject::invokeMethod(&loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
}

bool Gate::Wait(int timeoutMs) {
  if (open_) return true;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop_, &QEventLoop::quit);
  limit.start(timeoutMs);
  while (!open_ && limit.isActive()) loop_.exec();
  return open_;
}

Session::Session(BenchServer::Script script) : server(std::move(script)) {
  kestrix.Host = "127.0.0.1";
  kestrix.Port = server.Port();
  kestrix.Mail = "bench@mail.ru";
  kestrix.PassWord = "bench-password";
  kestrix.Caption = "bench";
  kestrix.SetStatus(OnLine);
  defaultSendGap = kestrix.SendGap;
  kestrix.SendGap = 0;
}

bool Session::SignIn() {
  Gate signedIn;
  kestrix.OnConnect = [this](TObject*) { kestrix.SendHello(); };
  kestrix.OnHello = [this](TObject*) { kestrix.SendLogin(); };
  kestrix.OnSuccesAuthorize = [&signedIn](TObject*) { signedIn.Open(); };
  kestrix.Connect();
  const bool ok = signedIn.Wait();
  kestrix.OnSuccesAuthorize = nullptr;
  return ok;
}

void Session::SignOut() {
  Gate down;
  kestrix.OnDisconnect = [&down](TObject*) { down.Open(); };
  kestrix.Disconnect();
  down.Wait(10000);
  kestrix.OnDisconnect = nullptr;
}

}  // namespace bench
