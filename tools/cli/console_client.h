// ConsoleClient: a TKestrix driven by lines. Every event of the component becomes one output line
// (its name, then its arguments after Sender, TAB-separated, in UTF-8); every input line is one
// component operation. The start-up actions of the desktop program stay bound: Connect on
// OnRequestHost and OnRecievedHost, SendHello on OnConnect, SendLogin on OnHello.
// Session commands (messages, typing, authorization, removal) given while the session is not
// signed in are held and run, in order, at the next OnSuccesAuthorize. At the end of input (or
// `quit`) the program ends once nothing is held, or with code 1 when the held commands cannot go
// out: the login was refused, the session ended with nothing to start another, or the wait passed.
// The session itself (start-up actions, chosen status, reconnects) is startup's SessionController,
// which follows the component through KestrixSignals; the lines are printed from the component's
// own handlers first, with the wire bytes as they came.
// With enableReconnect, a session that ends unasked (also one whose socket could not be made) is
// started again, and each wait is announced by a line "Reconnect<TAB>milliseconds".
#pragma once

#include <QTimer>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "recording/history_recorder.h"
#include "startup/kestrix_signals.h"
#include "startup/reconnect_policy.h"
#include "startup/session_controller.h"

namespace cli {

class ConsoleClient {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  using Exit = std::function<void(int code)>;
  // Longest wait at the end of input for held commands to go out.
  static constexpr int kHeldWaitMs = 30000;

  // `out` gets event lines, `err` gets "ERROR\t..." lines; `exit` ends the program with a code.
  ConsoleClient(TKestrix& kestrix, LineSink out, LineSink err, Exit exit);

  // From now on, sessions that end unasked are started again with the chosen status (the start's,
  // or what SetStatus chose since).
  void enableReconnect(startup::ReconnectSchedule schedule = {});
  // From now on, what the sessions say is kept in store (which outlives this client).
  void keepHistory(history::HistoryStore& store);

  // Runs one command line (without its line feed). Empty lines are skipped.
  void execute(const std::string& line);
  // No more input: ends the program when nothing is held, else once the held commands went out.
  void endOfInput();

  size_t heldCommands() const { return m_held.size(); }
  startup::SessionController& session() { return *m_session; }

  struct Field;  // one field of an output line (console_client.cpp)

  static std::string statusName(TStatusClient status);
  static std::string invisStateName(TInvisStateClient state);
  static std::string sendFailureName(TSendFailure reason);

 private:
  void printEvents();
  void followSession();
  // One output line: the event's name, then its fields.
  void emitLine(const char* event, std::initializer_list<Field> fields = {});
  void error(const std::string& what);
  bool signedIn() const { return m_session->phase() == startup::SessionController::Phase::SignedIn; }
  bool queueHasRoom() const { return m_kestrix.QueuedPackets() < SendQueue::MaxPackets; }
  void runHeld();
  void checkFinished();
  void giveUp(const std::string& why);
  // Runs send, stored in the history first when it is kept (mail and text as typed, in UTF-8).
  void sendRecorded(history::Kind kind, const std::string& mail, const std::string& text,
                    const std::function<void()>& send);

  TKestrix& m_kestrix;
  LineSink m_out;
  LineSink m_err;
  Exit m_exit;
  bool m_finishing = false;
  bool m_finished = false;
  bool m_loginRefused = false;  // rejected or logged out; a new session (OnConnection) clears it
  size_t m_unsent = 0;          // the user's messages that did not go out (OnSendFailed)
  std::deque<std::function<void()>> m_held;
  std::string m_line;  // the output line being made, kept to reuse its memory
  QTimer m_heldWait;
  QTimer m_drainWait;  // held commands wait for room in the send queue
  // Made after the printing handlers, so that each line comes before what the session does.
  std::unique_ptr<startup::KestrixSignals> m_events;
  std::unique_ptr<startup::SessionController> m_session;
  std::unique_ptr<recording::HistoryRecorder> m_history;
};

}  // namespace cli
