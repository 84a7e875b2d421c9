#include "startup/session_controller.h"

#include <QMetaEnum>
#include <QTimer>

#include "client/logging.h"
#include "protocol/mrim.h"

namespace startup {

SessionController::SessionController(TKestrix& kestrix, KestrixSignals& events, QObject* parent)
    : QObject(parent), m_kestrix(kestrix) {
  makePolicy(ReconnectSchedule(), {}, {});
  // The start-up actions, before any other listener of these events.
  connect(&events, &KestrixSignals::connectionStarting, this, [this] { onConnectionStarting(); });
  connect(&events, &KestrixSignals::requestHost, this, [this] { m_kestrix.Connect(); });
  connect(&events, &KestrixSignals::receivedHost, this, [this] {
    // After the user signed off, a late answer starts nothing.
    if (m_chosenStatus != OffLine) m_kestrix.Connect();
  });
  connect(&events, &KestrixSignals::connected, this, [this] { m_kestrix.SendHello(); });
  connect(&events, &KestrixSignals::hello, this, [this] { m_kestrix.SendLogin(); });
  connect(&events, &KestrixSignals::signedIn, this, [this] {
    m_reconnect->signedIn();
    setPhase(Phase::SignedIn);
  });
  connect(&events, &KestrixSignals::disconnected, this, [this] { onDisconnected(); });
  connect(&events, &KestrixSignals::error, this, [this] { onError(); });
  connect(&events, &KestrixSignals::loginRejected, this, [this] { onLoginRejected(); });
  connect(&events, &KestrixSignals::loggedOut, this, [this] { onLoggedOut(); });
}

SessionController::~SessionController() = default;

void SessionController::makePolicy(const ReconnectSchedule& schedule, ReconnectPolicy::Random random,
                                   ReconnectPolicy::Clock clock) {
  m_reconnect = std::make_unique<ReconnectPolicy>(
      [this](TStatusClient status) {
        setPhase(Phase::Offline);
        if (!startAllowed() || m_kestrix.Connected()) return;
        setStatusKeepingType(m_kestrix, status);
        m_kestrix.RequestHost();
      },
      schedule, std::move(random), std::move(clock));
  m_reconnect->chooseStatus(m_chosenStatus);
  m_reconnect->onWait = [this](ReconnectPolicy::Milliseconds wait) {
    setPhase(Phase::Waiting);
    emit reconnectWaitStarted(wait.count());
  };
  m_reconnect->onCountdown = [this](int seconds) { emit reconnectCountdown(seconds); };
}

void SessionController::enableReconnect(const ReconnectSchedule& schedule, ReconnectPolicy::Random random,
                                        ReconnectPolicy::Clock clock) {
  m_reconnectEnabled = true;
  makePolicy(schedule, std::move(random), std::move(clock));
}

void SessionController::setPhase(Phase phase) {
  if (phase == m_phase) return;
  const QMetaEnum names = QMetaEnum::fromType<Phase>();
  qCInfo(lcSession) << "session phase" << names.valueToKey(static_cast<int>(m_phase)) << "->"
                    << names.valueToKey(static_cast<int>(phase));
  m_phase = phase;
  emit phaseChanged(phase);
}

void SessionController::chooseStatus(TStatusClient status) {
  m_chosenStatus = status;
  m_reconnect->chooseStatus(status);
  if (status == OffLine) {
    m_switchPending = false;
    // The component may think it is offline already (a session that started after a late
    // redirector answer): the session ends all the same.
    const bool open = m_kestrix.Connected() && !m_kestrix.Closing();
    m_kestrix.SetStatus(OffLine);
    if (m_kestrix.Connected()) m_kestrix.Disconnect();
    if (open) setPhase(Phase::Closing);
    if (m_phase == Phase::Waiting) setPhase(Phase::Offline);
    return;
  }
  m_kestrix.SetStatus(status);
}

bool SessionController::chooseTypedStatus(const std::string& type, const std::string& title,
                                          const std::string& description) {
  const bool cut = m_kestrix.SetXStatus(type, title, description);
  if (m_kestrix.FStatus != OffLine) {
    m_chosenStatus = m_kestrix.FStatus;
    m_reconnect->chooseStatus(m_chosenStatus);
  }
  return cut;
}

void SessionController::connectToServer() {
  m_reconnect->userStartedSession();
  if (m_phase == Phase::Waiting) setPhase(Phase::Offline);
  m_kestrix.Connect();
}

void SessionController::disconnectFromServer() {
  m_reconnect->userEndedSession();
  m_switchPending = false;
  if (m_kestrix.Connected() && !m_kestrix.Closing()) setPhase(Phase::Closing);
  if (m_phase == Phase::Waiting) setPhase(Phase::Offline);
  m_kestrix.Disconnect();
}

StartupOutcome SessionController::startThroughRedirector(platform::TTcpClient& probe, TStatusClient status) {
  m_accountPending = false;
  m_chosenStatus = status;
  m_reconnect->chooseStatus(status);
  return runStartup(m_kestrix, probe, status);
}

void SessionController::requestHost() {
  m_reconnect->userStartedSession();
  if (m_phase == Phase::Waiting) setPhase(Phase::Offline);
  m_kestrix.RequestHost();
}

void SessionController::switchAccount(bool throughRedirector) {
  m_switchThroughRedirector = m_switchThroughRedirector || throughRedirector || m_accountPending;
  if (m_kestrix.Connected() || m_kestrix.Closing()) {
    m_switchPending = true;  // onDisconnected carries on
    setPhase(Phase::Closing);
    m_kestrix.Disconnect();
    return;
  }
  startSwitchedSession();
}

void SessionController::startSwitchedSession() {
  m_switchPending = false;
  if (!startAllowed()) return;
  emit switchStarting();
  if (m_chosenStatus == OffLine) m_chosenStatus = OnLine;
  m_reconnect->chooseStatus(m_chosenStatus);
  m_reconnect->userStartedSession();
  if (m_phase == Phase::Waiting) setPhase(Phase::Offline);
  if (std::exchange(m_switchThroughRedirector, false)) {
    if (startFromRedirector) {
      startFromRedirector(m_chosenStatus);
    } else {
      m_kestrix.RequestHost();
      setStatusKeepingType(m_kestrix, m_chosenStatus);
    }
    return;
  }
  setStatusKeepingType(m_kestrix, m_chosenStatus);
  m_kestrix.Connect();
}

void SessionController::onConnectionStarting() {
  m_reconnect->sessionStarting();
  // A session that starts after one ended (a late redirector answer's Connect, the console
  // client's Connect after Disconnect) signs in with the chosen status, not the OffLine that the
  // end left (and the typed status of that plain value). Nothing is sent before the login.
  if (m_chosenStatus != OffLine && m_kestrix.FStatus == OffLine) setStatusKeepingType(m_kestrix, m_chosenStatus);
  setPhase(Phase::Connecting);
}

void SessionController::onDisconnected() {
  setPhase(Phase::Offline);
  if (m_switchPending) {
    // The old worker is still handing over this notification: the next session starts from the loop.
    QTimer::singleShot(0, this, [this] {
      if (m_switchPending) startSwitchedSession();
    });
    return;
  }
  if (m_reconnectEnabled) m_reconnect->sessionEnded();
}

void SessionController::onError() {
  // A socket that could not even be made ends the attempt without a disconnect notification.
  if (m_kestrix.FErrorCode != client::kErrorSocketNotCreated) return;
  setPhase(Phase::Offline);
  if (m_reconnectEnabled) m_reconnect->sessionEnded();
}

void SessionController::onLoginRejected() {
  m_reconnect->loginRejected();  // a rejected password stays rejected
  setPhase(Phase::Closing);
}

void SessionController::onLoggedOut() {
  m_reconnect->loggedOut();  // signed in elsewhere: that session is not fought
  setPhase(Phase::Closing);
}

}  // namespace startup
