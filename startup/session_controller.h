// SessionController: what a session goes through from "the user chose a status" to "signed in" and
// back, for both programs. It owns
//   - the phase (one enum, one setPhase() that logs the change in kestrix.session and emits
//     phaseChanged);
//   - the status the user chose, kept apart from TKestrix::FStatus (which a session's end sets to
//     OffLine): every session that starts signs in with the chosen one, whoever started it;
//   - the start through the redirector (the start-up probe, then RequestHost) or straight to the
//     server, and the start-up actions (Connect on OnRequestHost and OnRecievedHost, SendHello on
//     OnConnect, SendLogin on OnHello);
//   - the switch to another account while a session is still closing;
//   - the reconnect policy, and what ends a session without a reconnect (OffLine, the user's own
//     end, a rejected login, a logout because the account signed in elsewhere).
// The program owns the account's values (kestrix.Mail, PassWord) and what it shows; it drives the
// controller with the user's choices and listens to phaseChanged. Everything runs on the
// user-interface thread, inside the component's events (through KestrixSignals).
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "client/client.h"
#include "platform/tcp_client.h"
#include "startup/kestrix_signals.h"
#include "startup/reconnect_policy.h"
#include "startup/startup.h"

namespace startup {

class SessionController : public QObject {
  Q_OBJECT

 public:
  enum class Phase {
    Offline,     // no session, none on its way
    Waiting,     // a lost session: the reconnect policy waits to start the next one
    Connecting,  // connecting, greeting, logging in
    SignedIn,    // OnSuccesAuthorize came
    Closing,     // the session ends: asked by the user, refused by the server, or for another account
  };
  Q_ENUM(Phase)

  SessionController(TKestrix& kestrix, KestrixSignals& events, QObject* parent = nullptr);
  ~SessionController() override;

  Phase phase() const { return m_phase; }
  TStatusClient chosenStatus() const { return m_chosenStatus; }
  ReconnectPolicy& reconnect() { return *m_reconnect; }
  bool reconnectEnabled() const { return m_reconnectEnabled; }
  // Without it (the console client's default) a session that ends unasked stays ended.
  void enableReconnect(const ReconnectSchedule& schedule, ReconnectPolicy::Random random = {},
                       ReconnectPolicy::Clock clock = {});
  // Whether a session may start at all (the window: every setting is there); asked before a
  // reconnect and before a switch.
  std::function<bool()> mayStart;
  // How a switch that must ask the redirector starts; the default is startThroughRedirector's
  // sequence without a probe (RequestHost, then the status).
  std::function<void(TStatusClient status)> startFromRedirector;

  // ---- what the user asks for ----
  // The status to sign in with. OffLine signs off (also when the component thinks it is offline
  // already) and stops reconnects; any other is sent at once when signed in.
  void chooseStatus(TStatusClient status);
  // A status with a type and texts (TKestrix::SetXStatus); its plain value becomes the chosen status.
  // Signed in, the one change goes out at once. Returns true when a text was cut.
  bool chooseTypedStatus(const std::string& type, const std::string& title, const std::string& description);
  // Connect with the chosen status; reconnects are allowed again.
  void connectToServer();
  // Ends the session without choosing OffLine: no reconnect, the chosen status is kept.
  void disconnectFromServer();
  // The start-up sequence: the probe's line, RequestHost, then `status` (which becomes the chosen one).
  StartupOutcome startThroughRedirector(platform::TTcpClient& probe, TStatusClient status);
  // RequestHost with the chosen status (a Connect follows at OnRecievedHost).
  void requestHost();
  // Signs in under the account now in kestrix.Mail / PassWord once the running session has ended,
  // through the redirector when `throughRedirector`. A chosen OffLine becomes OnLine.
  void switchAccount(bool throughRedirector);
  bool switchPending() const { return m_switchPending; }
  // The start waits for the user to enter an account (the login dialog); switchAccount then starts
  // through the redirector.
  void setAccountPending(bool pending) { m_accountPending = pending; }
  bool accountPending() const { return m_accountPending; }

 signals:
  void phaseChanged(startup::SessionController::Phase phase);
  // A new account's session starts now: what the program shows of the previous one goes.
  void switchStarting();
  void reconnectWaitStarted(qint64 milliseconds);
  void reconnectCountdown(int secondsLeft);

 private:
  void setPhase(Phase phase);
  void makePolicy(const ReconnectSchedule& schedule, ReconnectPolicy::Random random, ReconnectPolicy::Clock clock);
  bool startAllowed() const { return !mayStart || mayStart(); }
  void startSwitchedSession();
  void onConnectionStarting();
  // Sets `status` on the component for the next login, keeping a typed status of that plain value.
  void onDisconnected();
  void onError();
  void onLoginRejected();
  void onLoggedOut();

  TKestrix& m_kestrix;
  std::unique_ptr<ReconnectPolicy> m_reconnect;
  bool m_reconnectEnabled = false;
  Phase m_phase = Phase::Offline;
  TStatusClient m_chosenStatus = OnLine;
  bool m_switchPending = false;
  bool m_switchThroughRedirector = false;
  bool m_accountPending = false;
};

}  // namespace startup
