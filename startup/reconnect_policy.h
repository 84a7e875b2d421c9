// ReconnectPolicy: when to start a new session after one ended that nobody asked to end (server
// closed or reset, read stall, send time-out, errors 1, 2 and 4, greeting or login time-out).
// Used by both programs. The program reports what happens; the policy calls `start(status)` once
// a wait is over, and the program then starts a session through the redirector with that status
// (startup::restartSession does that).
//
//   chooseStatus(s)     the user picked a status. OffLine: no reconnect, a wait is cancelled. Any
//                       other: reconnects are allowed again, and new sessions sign in with `s`.
//   userEndedSession()  the user ended the session without choosing OffLine (the console client's
//                       Disconnect): as OffLine, but the chosen status is kept.
//   userStartedSession()  the user started a session (Connect): allowed again, a wait is cancelled.
//   sessionStarting()   a session is on its way (OnConnection): a wait is cancelled, nothing else.
//   signedIn()          OnSuccesAuthorize: a wait is cancelled. The waits start from the first one
//                       again only once a signed-in session has lasted `stableAfter` (a server that
//                       takes the login and then breaks the session does not get us back every second).
//   sessionEnded()      OnDisconnect: unless the user chose OffLine or ended the session, or the
//                       login was rejected, or the account logged out, a wait starts. An end while
//                       a wait runs changes nothing.
//   loginRejected()     OnErrorAuthorize: no reconnect; a rejected password stays rejected.
//   loggedOut()         OnLogOut: signed in elsewhere; no reconnect, the other session is not fought.
//
// Waits: 1 s, 2 s, 4 s, ... doubling up to 5 min, each moved by a random jitter of up to ±20 %, the
// first one too (never shorter than the first wait less its jitter, nor longer than the longest). While a wait runs,
// waiting() is true and secondsLeft() is what is left, rounded up, for "…через N с"; onWait is called when a wait
// starts, onCountdown when it starts and at each whole second left (the window's countdown). Timers run only while a
// wait runs. Everything runs on the user-interface thread.
#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "client/client.h"

namespace startup {

struct ReconnectSchedule {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{300000};
  double jitter = 0.2;                           // a wait is base × (1 ± jitter)
  std::chrono::milliseconds stableAfter{60000};  // a session that lasted this long resets the waits
};

class ReconnectPolicy {
 public:
  using Milliseconds = std::chrono::milliseconds;
  using Schedule = ReconnectSchedule;
  using Start = std::function<void(TStatusClient status)>;
  // Uniform in [0, 1); the default is the system's random generator.
  using Random = std::function<double()>;
  // Milliseconds on a steady clock; the default is QDeadlineTimer's. Tests script it.
  using Clock = std::function<qint64()>;

  explicit ReconnectPolicy(Start start, Schedule schedule = Schedule(), Random random = Random(),
                           Clock clock = Clock());
  ReconnectPolicy(const ReconnectPolicy&) = delete;
  ReconnectPolicy& operator=(const ReconnectPolicy&) = delete;

  void chooseStatus(TStatusClient status);
  void userEndedSession();
  void userStartedSession();
  void sessionStarting();
  void signedIn();
  void sessionEnded();
  void loginRejected();
  void loggedOut();

  bool waiting() const { return m_attempt.isActive(); }
  // False after OffLine, a user's end, a rejection or a logout, until the user picks a status again.
  bool allowed() const { return !m_blocked; }
  TStatusClient status() const { return m_status; }
  // The wait that runs (or ran last); 0 before the first.
  Milliseconds currentWait() const { return m_currentWait; }
  // What is left of the wait, in whole seconds rounded up; 0 when none runs.
  int secondsLeft() const;

  std::function<void(Milliseconds wait)> onWait;
  std::function<void(int secondsLeft)> onCountdown;

  // The wait after `endsInARow` unanswered ends (0 for the first), for a random draw `u` in [0, 1).
  static Milliseconds waitFor(int endsInARow, double u, const Schedule& schedule);

 private:
  void cancelWait();
  void tick();

  Start m_start;
  Schedule m_schedule;
  Random m_random;
  Clock m_clock;
  std::optional<qint64> m_signedInAt;  // when the session that runs signed in
  TStatusClient m_status = OnLine;
  bool m_blocked = false;
  int m_endsInARow = 0;
  Milliseconds m_currentWait{0};
  QDeadlineTimer m_deadline;
  QTimer m_attempt;
  QTimer m_countdown;
};

// Starts a new session with the given status: set while no session is open (so nothing is sent for
// it; a typed status of that plain value stays, see setStatusKeepingType), then RequestHost, whose OnRequestHost and
// OnRecievedHost connect as at start-up. Nothing when a session is open already.
void restartSession(TKestrix& kestrix, TStatusClient status);

}  // namespace startup
