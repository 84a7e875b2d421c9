// ConsoleClient: a TKestrix driven by lines. Every event of the component becomes one output line
// (its name, then its arguments after Sender, TAB-separated, in UTF-8); every input line is one
// component operation. The start-up actions of the desktop program stay bound: Connect on
// OnRequestHost and OnRecievedHost, SendHello on OnConnect, SendLogin on OnHello.
// Session commands (messages, typing, authorization, removal) given while the session is not
// signed in are held and run, in order, at the next OnSuccesAuthorize. At the end of input (or
// `quit`) the program ends once nothing is held, or with code 1 when the held commands cannot go
// out: the login was refused, the session ended with nothing to start another, or the wait passed.
// With EnableReconnect, a session that ends unasked is started again through startup's
// ReconnectPolicy, and each wait is announced by a line "Reconnect<TAB>milliseconds".
#pragma once

#include <QTimer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "startup/reconnect_policy.h"

namespace cli {

class ConsoleClient {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  using Exit = std::function<void(int code)>;
  // Longest wait at the end of input for held commands to go out.
  static constexpr int kHeldWaitMs = 30000;

  // `out` gets event lines, `err` gets "ERROR\t..." lines; `exit` ends the program with a code.
  ConsoleClient(TKestrix& kestrix, LineSink out, LineSink err, Exit exit);

  // From now on, sessions that end unasked are started again with `status` (or what SetStatus chose).
  void EnableReconnect(TStatusClient status, startup::ReconnectSchedule schedule = {});

  // Runs one command line (without its line feed). Empty lines are skipped.
  void Execute(const std::string& line);
  // No more input: ends the program when nothing is held, else once the held commands went out.
  void EndOfInput();

  size_t HeldCommands() const { return held_.size(); }

  struct Field;  // one field of an output line (console_client.cpp)

  static std::string StatusName(TStatusClient status);
  static std::string InvisStateName(TInvisStateClient state);

 private:
  void BindEvents();
  // One output line: the event's name, then its fields.
  void Emit(const char* event, std::initializer_list<Field> fields = {});
  void Error(const std::string& what);
  void SignedIn();
  void SessionOver();
  void CheckFinished();
  void GiveUp(const std::string& why);

  TKestrix& k_;
  LineSink out_;
  LineSink err_;
  Exit exit_;
  bool signedIn_ = false;
  bool finishing_ = false;
  bool finished_ = false;
  bool loginRefused_ = false;  // rejected or logged out; a new session (OnConnection) clears it
  std::vector<std::function<void()>> held_;
  std::unique_ptr<startup::ReconnectPolicy> reconnect_;
  std::string line_;  // the output line being made, kept to reuse its memory
  QTimer heldWait_;
};

}  // namespace cli
