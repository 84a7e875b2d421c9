// ConsoleClient: a TKestrix driven by lines. Every event of the component becomes one output line
// (its name, then its arguments after Sender, TAB-separated, in UTF-8); every input line is one
// component operation. The start-up actions of the desktop program stay bound: Connect on
// OnRequestHost and OnRecievedHost, SendHello on OnConnect, SendLogin on OnHello.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/client.h"

namespace cli {

class ConsoleClient {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  // `out` gets event lines, `err` gets "ERROR\t..." lines; `quit` is called for the quit command.
  ConsoleClient(TKestrix& kestrix, LineSink out, LineSink err, std::function<void()> quit);

  // Runs one command line (without its line feed). Empty lines are skipped.
  void Execute(const std::string& line);

  static std::string StatusName(TStatusClient status);
  static std::string InvisStateName(TInvisStateClient state);

 private:
  void BindEvents();
  void Emit(const std::string& event, const std::vector<std::string>& args = {});
  void Error(const std::string& what);

  TKestrix& k_;
  LineSink out_;
  LineSink err_;
  std::function<void()> quit_;
};

}  // namespace cli
