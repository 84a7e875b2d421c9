// TKestrix: construction, the redirector query, the connection lifecycle, own status, greeting,
// login and pings, and the hidden window's timers.
#include <QTimer>
#include <algorithm>
#include <utility>

#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "client/logging.h"
#include "client/pworks_net.h"
#include "protocol/mrim.h"

using namespace pworks;

uint32_t WireStatus(TStatusClient status) {
  switch (status) {
    case OnLine: return mrim::STATUS_ONLINE;
    case Away: return mrim::STATUS_AWAY;
    case Invisible: return mrim::STATUS_INVISIBLE_OWN;
    case OffLine: break;
  }
  return mrim::STATUS_OFFLINE;
}

TKestrix::TKestrix(TComponent* AOwner)
    : TComponent(AOwner),
      FQueue([this](const TPacketHeader& h, const TPayload* p) { return Transmit(h, p); },
             [this](const TPacketHeader& h, const TPayload* p, SendOutcome outcome) { QueueOutcome(h, p, outcome); }),
      FAlive(std::make_shared<TKestrix*>(this)) {
  FWindowHandle = std::make_unique<platform::TimerWindow>(
      [this](unsigned msg, uintptr_t wParam, intptr_t lParam) { return WndProc(msg, wParam, lParam); });
  FReadTimer = std::make_unique<QTimer>();
  FReadTimer->setSingleShot(true);
  QObject::connect(FReadTimer.get(), &QTimer::timeout, [this] { ReadStalled(); });
  for (std::unique_ptr<QTimer>* timer : {&FGreetingTimer, &FLoginTimer}) {
    *timer = std::make_unique<QTimer>();
    (*timer)->setSingleShot(true);
    QObject::connect(timer->get(), &QTimer::timeout, [this] { AnswerOverdue(); });
  }
  FRedirectorTimer = std::make_unique<QTimer>();
  FRedirectorTimer->setSingleShot(true);
  QObject::connect(FRedirectorTimer.get(), &QTimer::timeout, [this] { RedirectorsOverdue(); });
  FListAnswerTimer = std::make_unique<QTimer>();
  FListAnswerTimer->setSingleShot(true);
  QObject::connect(FListAnswerTimer.get(), &QTimer::timeout, [this] { ListAnswersOverdue(); });
  platform::prepareSynchronize();
}

TKestrix::~TKestrix() {
  FAlive.reset();
  if (FDestroyed) *FDestroyed = true;
  Disconnect();
  if (FSocket) FSocket->Detach();
  for (const TRedirectorQuery& query : FRedirectorQueries) query.Worker->Terminate();
  FWindowHandle.reset();
}

TNotifyEvent TKestrix::Guarded(void (TKestrix::*handler)(TObject*)) {
  std::weak_ptr<TKestrix*> alive = FAlive;
  return [alive, handler](TObject* sender) {
    if (auto self = alive.lock()) ((*self)->*handler)(sender);
  };
}

bool TKestrix::RaiseWatched(const std::function<void()>& raise) {
  const TDestroyedWatch watch(FDestroyed);
  raise();
  return !watch.Destroyed();
}

TSessionPhase TKestrix::SessionPhase() const {
  if (Closing()) return TSessionPhase::Closing;
  if (!Connected()) return TSessionPhase::Offline;
  if (FSocket->Terminated()) return TSessionPhase::Closing;
  if (FSocket->FConnecting.load()) return TSessionPhase::Connecting;
  if (FSession->FSignedIn) return TSessionPhase::SignedIn;
  return FSession->FLoginSent ? TSessionPhase::LoggingIn : TSessionPhase::Greeting;
}

bool TKestrix::Connected() const {
  if (!FSocket) return false;
  // Pending is read first: once it is clear, the worker's socket handle is already stored.
  if (FSocket->FSocketPending.load() && !FSocket->Terminated()) return true;
  return FSocket->FSocket.load() != -1;
}

TPacketHeader TKestrix::NewHeader(uint32_t seq, uint32_t msgType) const {
  TPacketHeader header;
  InitHeader(header, seq, msgType, FSocket ? FSocket->FLocalAddress : std::string(),
             FSocket ? FSocket->FServerPort : 0);
  header.Version = FSession->FVersion;
  return header;
}

bool TKestrix::Transmit(const TPacketHeader& header, const TPayload* payload) {
  qCDebug(lcSend, "-> %s seq %u len %u", client::PacketTypeName(header.MsgType).constData(), header.Seq,
          header.DataLength);
  return FSocket && FSocket->SendPacket(header, payload) == static_cast<int32_t>(PacketSize(header, payload));
}

void TKestrix::AwaitAnswer(QTimer& timer, int timeoutMs) {
  if (timeoutMs > 0) timer.start(timeoutMs);
}

void TKestrix::StopAnswerWaits() {
  FGreetingTimer->stop();
  FLoginTimer->stop();
}

// The server took the connection but left the greeting or the login unanswered.
void TKestrix::AnswerOverdue() {
  qCInfo(lcSession) << "no answer to the greeting or the login in time: connection ended";
  StopAnswerWaits();
  if (Connected()) EndConnectionWithError();
}

void TKestrix::RaiseError(uint8_t code) {
  qCInfo(lcSession) << "error code" << code;
  FErrorCode = code;
  if (OnError) OnError(this);
}

void TKestrix::RaiseRedirectorError(uint8_t code) {
  const TDestroyedWatch watch(FDestroyed);
  struct Reset {
    const TDestroyedWatch& watch;
    bool& flag;
    ~Reset() {
      if (!watch.Destroyed()) flag = false;
    }
  } reset{watch, FErrorFromRedirector};
  FErrorFromRedirector = true;
  RaiseError(code);
}

void TKestrix::SetStatus(TStatusClient NewStatus) {
  // A plain status replaces a typed one (do not disturb is online on the plain scale).
  const bool wasTyped = !FXStatus.Type.empty();
  if (NewStatus == FStatus && !wasTyped) return;
  const bool plainChanged = NewStatus != FStatus;
  FStatus = NewStatus;
  FXStatus = {};
  if (NewStatus == OffLine) {
    Disconnect();
    return;
  }
  // Before the login has gone out the status is only stored: SendLogin carries it. A 1.13 session
  // sends only a change of the plain status.
  if (Connected() && FSession->FLoginSent && (plainChanged || WideSession())) SendOwnStatus();
}

void TKestrix::RequestHost() {
  std::shared_ptr<TClientSocket> worker = TClientSocket::Create();
  worker->FServerHost = ResolveHost(MRIMHost);
  worker->FServerPort = MRIMPort;
  worker->FConnectTimeoutMs = ConnectTimeout;
  worker->FReadAtEnd = true;  // a redirector that closes without a byte is told as code 3
  std::weak_ptr<TKestrix*> alive = FAlive;
  // Once the component is gone nobody takes the answer: the worker is stopped instead, or it would
  // report the same waiting bytes again and again.
  worker->FOnRead = [alive](TObject* sender) {
    if (auto self = alive.lock()) {
      (*self)->RedirectorRead(sender);
    } else if (auto* w = dynamic_cast<TClientSocket*>(sender)) {
      w->Terminate();
    }
  };
  worker->FOnError = Guarded(&TKestrix::RedirectorError);
  worker->FOnDisconnect = Guarded(&TKestrix::RedirectorDisconnected);
  worker->FConnecting = true;
  TRedirectorQuery& query = FRedirectorQueries.emplace_back();
  query.Worker = worker;
  if (RedirectorTimeout > 0)
    query.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RedirectorTimeout);
  ArmRedirectorTimer();
  qCInfo(lcSession) << "asking the redirector" << LogBytes(MRIMHost) << "at" << worker->FServerHost.c_str() << "port"
                    << MRIMPort;
  if (OnRequestHost) OnRequestHost(this);
  // From here the worker owns itself; a component destroyed by the handler has stopped it already.
  worker->Resume();
}

void TKestrix::EndRedirectorQuery(const TClientSocket* worker) {
  if (std::erase_if(FRedirectorQueries, [&](const TRedirectorQuery& query) { return query.Worker.get() == worker; }))
    ArmRedirectorTimer();
}

void TKestrix::RedirectorRead(TObject* Sender) {
  auto* worker = dynamic_cast<TClientSocket*>(Sender);
  if (!worker) return;
  // A worker RequestHost did not start has no query: its answer is read in one go.
  TRedirectorAnswer loose;
  TRedirectorAnswer* answer = &loose;
  for (TRedirectorQuery& query : FRedirectorQueries)
    if (query.Worker.get() == worker) answer = &query.Answer;
  const TRedirectorAnswer::TStep step = answer->Take(*worker);
  if (step == TRedirectorAnswer::TStep::More && answer != &loose) return;
  const std::string line = answer->Line();
  EndRedirectorQuery(worker);
  worker->Terminate();
  ReportRedirectorAnswer(step, line);
}

void TKestrix::ReportRedirectorAnswer(TRedirectorAnswer::TStep step, const std::string& line) {
  switch (step) {
    case TRedirectorAnswer::TStep::Whole:
      FHostReceived = SplitHostPort(line, Host, Port);
      if (!FHostReceived) qCInfo(lcSession) << "the redirector's answer is no host:port:" << LogBytes(line);
      if (FHostReceived && OnRecievedHost) OnRecievedHost(this);
      break;
    case TRedirectorAnswer::TStep::Empty:
      qCInfo(lcSession) << "the redirector's answer holds no byte";
      RaiseRedirectorError(client::kErrorEmptyRedirectorAnswer);
      break;
    case TRedirectorAnswer::TStep::More:
    case TRedirectorAnswer::TStep::Cut:
      qCInfo(lcSession) << "the redirector's answer did not come whole";
      RaiseRedirectorError(client::kErrorPacketNotWhole);
      break;
  }
}

void TKestrix::RedirectorError(TObject* Sender) {
  auto* worker = dynamic_cast<TClientSocket*>(Sender);
  if (!worker) return;
  EndRedirectorQuery(worker);
  FErrorCode = worker->FError.load();
  qCWarning(lcSession) << "redirector" << worker->FServerHost.c_str() << "port" << worker->FServerPort
                       << "not reached: error code" << FErrorCode;
  if (OnErrorRequestHost) OnErrorRequestHost(this);
}

void TKestrix::RedirectorDisconnected(TObject* Sender) { EndRedirectorQuery(dynamic_cast<TClientSocket*>(Sender)); }

void TKestrix::ArmRedirectorTimer() {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const TRedirectorQuery& query : FRedirectorQueries)
    if (query.Deadline && (!next || *query.Deadline < *next)) next = query.Deadline;
  if (!next) {
    FRedirectorTimer->stop();
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now()).count();
  FRedirectorTimer->start(static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX)));
}

// Every query past its deadline is ended: its worker stops and closes its socket, and the
// application hears why no answer came.
void TKestrix::RedirectorsOverdue() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<TRedirectorQuery> overdue;
  for (auto query = FRedirectorQueries.begin(); query != FRedirectorQueries.end();) {
    if (query->Deadline && *query->Deadline <= now) {
      query->Worker->Terminate();
      overdue.push_back(std::move(*query));
      query = FRedirectorQueries.erase(query);
    } else {
      ++query;
    }
  }
  ArmRedirectorTimer();
  const TDestroyedWatch watch(FDestroyed);
  for (const TRedirectorQuery& query : overdue) {
    qCInfo(lcSession) << "no whole answer from the redirector within" << RedirectorTimeout << "ms";
    if (query.Worker->FConnecting.load()) {
      FErrorCode = client::kErrorNotConnected;
      if (OnErrorRequestHost) OnErrorRequestHost(this);
    } else {
      ReportRedirectorAnswer(query.Answer.Started() ? TRedirectorAnswer::TStep::Cut : TRedirectorAnswer::TStep::Empty,
                             std::string());
    }
    if (watch.Destroyed()) return;
  }
}

void TKestrix::Connect() {
  // A connection lasts until its disconnect notification has been handled, also once its socket is
  // closed: replacing its worker before then would lose that OnDisconnect and leave the ping timer.
  if (Connected() || Closing()) {
    // Asked while the connection is being closed: made once its OnDisconnect has been raised.
    if (FDisconnectAsked) FConnectAfterClose = true;
    return;
  }
  FConnectAfterClose = false;
  FDisconnectAsked = false;
  // Whatever an earlier session left unsent is told before the new one begins.
  FQueue.Clear();
  DropHeld();
  FSession->FUnsent.clear();
  if (!RaiseSendFailures()) return;
  if (OnConnection) OnConnection(this);
  if (FSocket) FSocket->Detach();  // an ended connection says nothing more
  FSocket = TClientSocket::Create();
  FSocket->FServerHost = Host;
  FSocket->FServerPort = Port;
  FSocket->FSendTimeoutMs = SendTimeout;
  FSocket->FConnectTimeoutMs = ConnectTimeout;
  FSocket->FReadAtEnd = true;
  FSocket->FOnRead = Guarded(&TKestrix::ReadPacket);
  FSocket->FOnDisconnect = Guarded(&TKestrix::SessionDisconnected);
  FSocket->FOnError = Guarded(&TKestrix::SessionError);
  FSocket->FOnConnect = OnConnect;
  PrepareTls(*FSocket);
  BeginSession();
  FContactXStatus.clear();
  StopAnswerWaits();
  FSocket->FSocketPending = true;
  FSocket->FConnecting = true;
  qCInfo(lcSession) << "connecting to" << LogBytes(Host) << "port" << Port;
  FSocket->Resume();
}

void TKestrix::BeginSession() {
  // Answers to an ended session's requests never come: its bookkeeping must not take the new ones.
  FSession = std::make_shared<TSessionState>(ProtocolVersion == 16 ? mrim::PROTO_VERSION_1_16 : mrim::PROTO_VERSION);
  FEndedSession.reset();
  FListAnswerTimer->stop();
  ClearInput();
}

void TKestrix::EndSession() { FEndedSession = std::exchange(FSession, std::make_shared<TSessionState>()); }

void TKestrix::SessionDisconnected(TObject* Sender) {
  if (Sender != FSocket.get()) return;
  // A packet the peer left unfinished was handled where the end of its stream was read; what is
  // left here was cut off by our own stop request.
  ClearInput();
  FWindowHandle->KillTimer(client::kPingTimer);
  FQueue.Clear();
  DropHeld();
  // Messages that went out and still wait for their status: it cannot come any more. They left
  // before anything still queued, so they are told first.
  std::vector<SendFailure> unanswered;
  for (const TItemID& item : FSession->FIDList.Items())
    unanswered.push_back({item.ID, item.EMail, TSendFailure::SessionEnded});
  FSendFailures.insert(FSendFailures.begin(), unanswered.begin(), unanswered.end());
  StopAnswerWaits();
  FStatus = OffLine;
  EndSession();
  if (!RaiseSendFailures()) return;
  if (OnDisconnect && !RaiseWatched([&] { OnDisconnect(this); })) return;
  FDisconnectAsked = false;
  if (FConnectAfterClose) Connect();
}

void TKestrix::Disconnect() {
  FConnectAfterClose = false;
  if (!FSocket) return;
  FDisconnectAsked = Connected() || Closing();
  // Stored messages already shown are deleted before the close, or they would come again.
  if (Connected() && !FSocket->Terminated() && !FSocket->FConnecting.load()) FQueue.FlushControl();
  FSocket->Terminate();
  // What else waits for its turn is not sent any more.
  FQueue.Clear();
  DropHeld();
  StopAnswerWaits();
}

void TKestrix::SessionError(TObject* Sender) {
  if (Sender != FSocket.get()) return;
  FStatus = OffLine;
  FErrorCode = FSocket->FError.load();
  qCWarning(lcSession) << "connection to" << LogBytes(Host) << "port" << Port << "failed: error code" << FErrorCode;
  if (FErrorCode == client::kErrorTls && !TlsRefused(FSocket->FTlsReason)) return;
  if (OnError) OnError(this);
}

void TKestrix::SendHello() {
  if (!Connected()) return;
  SendRequest(mrim::MRIM_CS_HELLO);
  AwaitAnswer(*FGreetingTimer, GreetingTimeout);
}

void TKestrix::SendLogin() {
  if (!Connected()) return;
  if (WideSession()) {
    SendTypedLogin();
  } else {
    protocol::Login2 login;
    login.login = Mail;
    login.password = PassWord;
    login.status = WireStatus(FStatus);
    login.userAgent = "onLine";
    login.caption = Caption;
    SendRequest(login);
  }
  FSession->FLoginSent = true;
  AwaitAnswer(*FLoginTimer, LoginTimeout);
}

void TKestrix::SendPing() {
  if (!Connected()) return;
  SendRequest(mrim::MRIM_CS_PING);
  if (OnPing) OnPing(this);
}

intptr_t TKestrix::WndProc(unsigned Msg, uintptr_t WParam, intptr_t LParam) {
  if (Msg != platform::WM_TIMER) return platform::DefWindowProc(FWindowHandle.get(), Msg, WParam, LParam);
  switch (WParam & 0xFF) {
    case client::kPingTimer: SendPing(); break;
    case client::kTypingTimerKind: TypingExpired(WParam); break;
    default: break;
  }
  return 0;
}
