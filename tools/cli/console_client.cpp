/*
 * Turns text lines into calls on the component and the component's events into tab-separated
 * output lines. A command line is split, looked up in a table and checked, which yields a function
 * that either runs at once or joins the queue of held commands. Sign-in and a drain timer empty
 * that queue in order. Once input has ended, each change of the session leads to checkFinished,
 * which decides whether to exit, to go on waiting or to give up, and m_finished makes sure that
 * the exit is called a single time.
 */
#include "tools/cli/console_client.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <map>

#include "protocol/cp1251.h"
#include "protocol/text_codec.h"
#include "tools/cli/line_protocol.h"
#include "tools/cli/wire_field.h"

namespace cli {

// An output field, written into the line where the line is made: a wire string (converted and
// escaped), a number, or a name that needs no escaping. It refers to data that outlives the line.
struct ConsoleClient::Field {
  // The kind tells emitLine which member to read: number for Number, text for the other two.
  enum Kind { Name, WireText, Number };
  Field(Kind k, std::string_view t, unsigned long long n = 0) : kind(k), text(t), number(n) {}
  Kind kind;
  std::string_view text;
  unsigned long long number;
};

namespace {

using Field = ConsoleClient::Field;
// The field keeps a view, not a copy, so the string must live until emitLine returns. A temporary
// made within the emitLine call itself does.
Field wireText(const std::string& wire) { return Field(Field::WireText, wire); }
// Our own names (statuses), written as they are.
Field plainText(const std::string& name) { return Field(Field::Name, name); }
Field number(unsigned long long v) { return Field(Field::Number, {}, v); }
Field truth(bool v) { return Field(Field::Name, v ? "True" : "False"); }
// A text from the terminal (UTF-8) in the component's encoding: UTF-8 with --utf8, else code page 1251.
std::string fromTerminal(const TKestrix& k, const std::string& utf8) {
  // Called while a command is being prepared, so a held command keeps the encoding that was set
  // when it was typed, even if it is sent much later.
  if (k.UTF8Text) return protocol::validUtf8(utf8);
  return protocol::toWire(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

}  // namespace

std::string ConsoleClient::statusName(TStatusClient status) {
  switch (status) {
    case OffLine: return "OffLine";
    case OnLine: return "OnLine";
    case Away: return "Away";
    case Invisible: return "Invisible";
  }
  // A value without a name is printed as its number, so the output line keeps its field.
  return std::to_string(status);
}

std::string ConsoleClient::invisStateName(TInvisStateClient state) {
  switch (state) {
    case clNormal: return "clNormal";
    case clInvisible: return "clInvisible";
    case clVisible: return "clVisible";
    case clIgnore: return "clIgnore";
  }
  return std::to_string(state);
}

std::string ConsoleClient::sendFailureName(TSendFailure reason) {
  switch (reason) {
    case TSendFailure::QueueFull: return "queue-full";
    case TSendFailure::SessionEnded: return "session-ended";
    case TSendFailure::NotSignedIn: return "not-signed-in";
  }
  return std::to_string(static_cast<int>(reason));
}

// The order matters: the controller needs the signals object, and followSession connects to both.
// Qt calls the slots of a signal in the order they were connected, so the slots made in
// followSession come after those the controller made while it was built.
ConsoleClient::ConsoleClient(TKestrix& kestrix, LineSink out, LineSink err, Exit exit)
    : m_kestrix(kestrix), m_out(std::move(out)), m_err(std::move(err)), m_exit(std::move(exit)) {
  printEvents();
  m_events = std::make_unique<startup::KestrixSignals>(m_kestrix);
  m_session = std::make_unique<startup::SessionController>(m_kestrix, *m_events);
  followSession();
  m_heldWait.setSingleShot(true);
  m_heldWait.setInterval(kHeldWaitMs);
  // Single shot: runHeld starts it again for as long as commands are left over.
  m_drainWait.setSingleShot(true);
  QObject::connect(&m_drainWait, &QTimer::timeout, [this] { runHeld(); });
  QObject::connect(&m_heldWait, &QTimer::timeout,
                   [this] { giveUp("no sign-in within " + std::to_string(kHeldWaitMs) + " ms"); });
}

void ConsoleClient::enableReconnect(startup::ReconnectSchedule schedule) { m_session->enableReconnect(schedule); }

void ConsoleClient::keepHistory(history::HistoryStore& store) {
  // Until this has been called m_history is null, and sendRecorded sends without recording.
  m_history = std::make_unique<recording::HistoryRecorder>(*m_events, store);
}

// Runs the send and records it when a history is kept. Here mail and text are the UTF-8 strings as
// typed, because QString::fromStdString decodes UTF-8; the strings in the component's encoding are
// already inside the send function.
void ConsoleClient::sendRecorded(history::Kind kind, const std::string& mail, const std::string& text,
                                 const std::function<void()>& send) {
  if (!m_history) {
    send();
  } else if (kind == history::Kind::AuthorizationAnswer) {
    // An authorization is noted after it was sent. For the other kinds the recorder is handed the
    // send function along with the text.
    send();
    m_history->authorizationGranted(QString::fromStdString(mail));
  } else {
    m_history->outgoing(QString::fromStdString(mail), QString::fromStdString(text), kind, send);
  }
}

// Builds one output line in m_line, a member, so its storage is reused from line to line. A tab
// goes before each field and none after the last: OnMailBoxStatus with a count of 3 becomes
// "OnMailBoxStatus", a tab and "3". An empty text still gets its tab, so later fields keep their
// position.
void ConsoleClient::emitLine(const char* event, std::initializer_list<Field> fields) {
  m_line.assign(event);
  for (const Field& field : fields) {
    m_line += '\t';
    switch (field.kind) {
      case Field::Name: m_line += field.text; break;
      case Field::WireText:
        // With UTF-8 text the bytes are made valid first and then escaped; otherwise
        // appendWireField writes straight into the line.
        if (m_kestrix.UTF8Text)
          m_line += escape(protocol::validUtf8(field.text));
        else
          appendWireField(m_line, field.text);
        break;
      case Field::Number: {
        // The largest 64-bit number has 20 digits, so to_chars has room enough and its error code
        // is not looked at.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, field.number).ptr;
        m_line.append(digits, end);
        break;
      }
    }
  }
  m_out(m_line);
}

// The text is escaped because it may quote what the user typed, and a tab or line break in it
// would otherwise split the line.
void ConsoleClient::error(const std::string& what) { m_err("ERROR\t" + escape(what)); }

void ConsoleClient::runHeld() {
  // Run in order; a command may end the session, and then the rest waits for the next sign-in.
  // What does not fit into the send queue waits until it has drained a little.
  // Taken off one by one: a command's events may end the session and give the rest up.
  while (signedIn() && queueHasRoom() && !m_held.empty()) {
    const std::function<void()> command = std::move(m_held.front());
    m_held.pop_front();
    command();
  }
  if (signedIn() && !m_held.empty()) {
    // The session is there, so the limit on waiting for a sign-in no longer applies; what remains
    // waits for room in the send queue.
    m_heldWait.stop();
    // At least 1 ms: with a SendGap of 0 the timer would otherwise fire on each pass of the event
    // loop.
    m_drainWait.start(std::max(m_kestrix.SendGap, 1));
  }
  // The last held command may just have gone, which is what an ended input waits for.
  checkFinished();
}

// Marks the input as ended and exits at once if nothing is pending. Otherwise the exit comes
// later, from a timer or a session event that calls checkFinished again.
void ConsoleClient::endOfInput() {
  m_finishing = true;
  checkFinished();
}

// Decides what an ended input still waits for. It may be called at any time and as often as
// needed: it does nothing before the input has ended or after the exit was chosen. The cases are
// tried in order, so a refused login is reported as such even though the connection is usually
// closed by then too.
void ConsoleClient::checkFinished() {
  if (!m_finishing || m_finished) return;
  if (m_held.empty() && m_kestrix.Connected() && m_kestrix.QueuedPackets() > 0) {
    // Sent, but still waiting for its turn on the wire (SendGap): look again once it may have left.
    QTimer::singleShot(m_kestrix.SendGap > 0 ? m_kestrix.SendGap : 1, &m_heldWait, [this] { checkFinished(); });
  } else if (m_held.empty()) {
    // Set before m_exit is called, so an event raised during the exit cannot bring about a second
    // one.
    m_finished = true;
    m_heldWait.stop();
    m_exit(m_unsent > 0 ? 1 : 0);  // a message that did not go out was reported by OnSendFailed
  } else if (signedIn()) {
    // Signed in: the held commands go out as the send queue drains.
  } else if (m_loginRefused) {
    giveUp("the login was refused");
  } else if (!m_kestrix.Connected() && !(m_session->reconnectEnabled() && m_session->reconnect().waiting())) {
    giveUp("no session is open");
  } else if (!m_heldWait.isActive()) {
    m_heldWait.start();
  }
}

// Ends the program with exit code 1 and reports how many commands were dropped, for example "2
// held command(s) not sent: no session is open".
void ConsoleClient::giveUp(const std::string& why) {
  if (m_finished) return;
  m_finished = true;
  m_heldWait.stop();
  // The count has to be read before the queue is cleared.
  error(std::to_string(m_held.size()) + " held command(s) not sent: " + why);
  m_held.clear();
  m_drainWait.stop();
  m_exit(1);
}

// What the console client does besides printing; the session controller has acted already.
void ConsoleClient::followSession() {
  startup::KestrixSignals& events = *m_events;
  QObject::connect(m_session.get(), &startup::SessionController::reconnectWaitStarted,
                   [this](qint64 wait) { emitLine("Reconnect", {number(static_cast<unsigned long long>(wait))}); });
  // A refusal counts for one connection attempt only; a new attempt may succeed, so it starts with
  // the flag cleared.
  QObject::connect(&events, &startup::KestrixSignals::connectionStarting, [this] { m_loginRefused = false; });
  QObject::connect(&events, &startup::KestrixSignals::signedIn, [this] { runHeld(); });
  // With the input ended and no reconnect waiting, this is where held commands are given up.
  QObject::connect(&events, &startup::KestrixSignals::disconnected, [this] { checkFinished(); });
  // A rejected login and a logout by the server are treated alike: commands held at the end of
  // input are then given up at once rather than after the time limit.
  auto refused = [this] {
    m_loginRefused = true;
    checkFinished();
  };
  QObject::connect(&events, &startup::KestrixSignals::loginRejected, refused);
  QObject::connect(&events, &startup::KestrixSignals::loggedOut, refused);
}

// One line per event, from the component's own handlers: the bytes are printed as they came.
void ConsoleClient::printEvents() {
  TKestrix& k = m_kestrix;
  // Makes a handler that prints the bare event name. It keeps only the pointer, which is enough
  // because the names passed in are string literals.
  auto plain = [this](const char* name) { return [this, name](TObject*) { emitLine(name); }; };
  // The code is read from the component when the event fires, since the handler gets no such
  // argument.
  k.OnError = [this, &k](TObject*) { emitLine("OnError", {number(k.FErrorCode)}); };
  k.OnConnect = plain("OnConnect");
  k.OnDisconnect = plain("OnDisconnect");
  k.OnHello = plain("OnHello");
  k.OnRequestHost = plain("OnRequestHost");
  k.OnErrorRequestHost = [this, &k](TObject*) { emitLine("OnErrorRequestHost", {number(k.FErrorCode)}); };
  k.OnRecievedHost = [this, &k](TObject*) { emitLine("OnRecievedHost", {wireText(k.Host), number(k.Port)}); };
  k.OnSuccesAuthorize = plain("OnSuccesAuthorize");
  k.OnErrorAuthorize = [this](TObject*, std::string reason) { emitLine("OnErrorAuthorize", {wireText(reason)}); };
  k.OnMessageSended = [this](TObject*, Cardinal reason, Cardinal id, std::string mail) {
    emitLine("OnMessageSended", {number(reason), number(id), wireText(mail)});
  };
  k.OnSendFailed = [this](TObject*, Cardinal id, const std::string& mail, TSendFailure reason) {
    // Counted for the exit code: a single failed send makes checkFinished exit with 1.
    ++m_unsent;
    // Held in a local because plainText only refers to the string.
    const std::string why = sendFailureName(reason);
    emitLine("OnSendFailed", {number(id), wireText(mail), plainText(why)});
  };
  k.OnLogOut = [this](TObject*, Cardinal reason) { emitLine("OnLogOut", {number(reason)}); };
  k.OnPing = plain("OnPing");
  k.OnMailBoxStatus = [this](TObject*, Cardinal count) { emitLine("OnMailBoxStatus", {number(count)}); };
  k.OnMessage = [this](TObject*, Cardinal id, std::string from, std::string text, bool rtf) {
    emitLine("OnMessage", {number(id), wireText(from), wireText(text), truth(rtf)});
  };
  // Shared by the events that carry an id, a sender and a text, so their lines have the same
  // columns.
  auto message = [this](const char* name) {
    return [this, name](TObject*, Cardinal id, std::string from, std::string text) {
      emitLine(name, {number(id), wireText(from), wireText(text)});
    };
  };
  k.OnContactBeginPrint = message("OnContactBeginPrint");
  k.OnContactEndPrint = message("OnContactEndPrint");
  k.OnContactAuthorize = message("OnContactAuthorize");
  k.OnSystemMessage = message("OnSystemMessage");
  // A stored message carries when it was sent, as UTC ISO 8601 (empty when the server gave none).
  k.OnOfflineMessage = [this, &k](TObject*, Cardinal id, std::string from, std::string text) {
    const QDateTime sent = k.OfflineMessageDate();
    // A message sent on 22 December 2026 at 07:37:24 UTC gives "2026-12-22T07:37:24Z".
    const std::string date = sent.isValid() ? sent.toUTC().toString(Qt::ISODate).toStdString() : std::string();
    emitLine("OnOfflineMessage", {number(id), wireText(from), wireText(text), plainText(date)});
  };
  k.OnConnection = plain("OnConnection");
  k.OnContactGroup = [this](TObject*, Cardinal id, std::string text) {
    emitLine("OnContactGroup", {number(id), wireText(text)});
  };
  k.OnContact = [this](TObject*, Cardinal group, std::string mail, std::string nick, TStatusClient status,
                       TInvisStateClient invis) {
    // The names returned here are temporaries. They live until the whole call expression ends, so
    // the fields may refer to them.
    emitLine("OnContact", {number(group), wireText(mail), wireText(nick), plainText(statusName(status)),
                           plainText(invisStateName(invis))});
  };
  auto contact = [this](const char* name) {
    return [this, name](TObject*, Cardinal group, Cardinal user, std::string mail, std::string nick) {
      emitLine(name, {number(group), number(user), wireText(mail), wireText(nick)});
    };
  };
  // Same columns as the success line, with the reason added at the end.
  auto contactError = [this](const char* name) {
    return [this, name](TObject*, Cardinal group, Cardinal user, std::string mail, std::string nick, Cardinal reason) {
      emitLine(name, {number(group), number(user), wireText(mail), wireText(nick), number(reason)});
    };
  };
  auto group = [this](const char* name) {
    return [this, name](TObject*, Cardinal id, std::string text) { emitLine(name, {number(id), wireText(text)}); };
  };
  auto groupError = [this](const char* name) {
    return [this, name](TObject*, Cardinal id, std::string text, Cardinal reason) {
      emitLine(name, {number(id), wireText(text), number(reason)});
    };
  };
  k.OnAddContact = contact("OnAddContact");
  k.OnAddContactError = contactError("OnAddContactError");
  k.OnAddContactGroup = group("OnAddContactGroup");
  k.OnAddContactGroupError = groupError("OnAddContactGroupError");
  k.OnModifyContact = contact("OnModifyContact");
  k.OnModifyContactError = contactError("OnModifyContactError");
  k.OnModifyContactGroup = group("OnModifyContactGroup");
  k.OnModifyContactGroupError = groupError("OnModifyContactGroupError");
  k.OnAuthorizeAck = [this](TObject*, std::string mail) { emitLine("OnAuthorizeAck", {wireText(mail)}); };
  k.OnStatusChange = [this](TObject*, std::string mail, TStatusClient status) {
    // A 1.16 session adds the contact's status type, title and description.
    if (m_kestrix.ProtocolVersion == 16) {
      // The status text comes from the component by mail address, as the handler is given only the
      // basic status. The line has five fields in this case and two otherwise, so a reader must
      // know the protocol version or count the fields.
      const TXStatus typed = m_kestrix.ContactXStatus(mail);
      emitLine("OnStatusChange", {wireText(mail), plainText(statusName(status)), wireText(typed.Type),
                                  wireText(typed.Title), wireText(typed.Description)});
      return;
    }
    emitLine("OnStatusChange", {wireText(mail), plainText(statusName(status))});
  };
  k.OnStartRequestContactList = plain("OnStartRequestContactList");
  k.OnEndRequestContactList = plain("OnEndRequestContactList");
  k.OnKeyRead = [this](TObject*, std::string key, std::string value) {
    emitLine("OnKeyRead", {wireText(key), wireText(value)});
  };
  k.OnMailBoxStatusNew = [this](TObject*, Cardinal num, std::string sender, std::string subject, Cardinal stamp) {
    emitLine("OnMailBoxStatusNew", {number(num), wireText(sender), wireText(subject), number(stamp)});
  };
  k.OnUserFound = [this](TObject*, Cardinal status, Cardinal fields, Cardinal rows, Cardinal time,
                         const TUserRecord& r) {
    // Four numbers come first, then fifteen texts of the record. Fields are told apart by position
    // alone, so a change of order here changes the meaning for whoever reads the output.
    emitLine("OnUserFound",
             {number(status), number(fields), number(rows), number(time), wireText(r.User), wireText(r.Domain),
              wireText(r.Nickname), wireText(r.FistName), wireText(r.LastName), wireText(r.Sex), wireText(r.Birth_Day),
              wireText(r.IDCity), wireText(r.Location), wireText(r.Zodiac), wireText(r.BirthMonth),
              wireText(r.BirthDay), wireText(r.IDCountry), wireText(r.Phone), wireText(r.mrim_Status)});
  };
}

// Handles one input line. The checks run from the outside in: splitting, command name, number of
// arguments, then the arguments' values. A failure at any of them prints an ERROR line and leaves
// the session and the queue untouched.
void ConsoleClient::execute(const std::string& line) {
  // After quit or the end of input further lines are dropped, so nothing new joins what the exit
  // is waiting for.
  if (line.empty() || m_finishing) return;
  std::string error;
  auto fields = splitLine(line, error);
  if (!fields) {
    this->error(error);
    return;
  }
  const std::string name = (*fields)[0];
  // The arguments without the name: SendTyping with one address gives one element, and that is the
  // number compared with the table.
  const std::vector<std::string> a(fields->begin() + 1, fields->end());
  TKestrix& k = m_kestrix;
  startup::SessionController& session = *m_session;

  // Checks a command's arguments and returns what it does, or nothing with `why` set.
  using Prepare = std::function<std::function<void()>(const std::vector<std::string>&, std::string&)>;
  // The number of arguments is checked before prepare is called, so the prepare functions index
  // their arguments without checking. A command that needs no sign-in runs at once, even while
  // others are held.
  struct CommandShape {
    size_t args;
    const char* usage;
    bool needsSignIn;  // held until the session is signed in
    Prepare prepare;
  };
  // For commands without arguments to check: preparing them cannot fail and returns the given
  // function itself.
  auto plain = [](std::function<void()> fn) {
    return [fn](const std::vector<std::string>&, std::string&) { return fn; };
  };
  // The upper limit is 2^32 - 1, the largest value of an unsigned 32-bit number.
  auto numberRange = [](const std::string& what) { return what + ": decimal numbers from 0 to 4294967295"; };
  // A command on a group: its id and its name.
  auto groupCommand = [&k, numberRange](void (TKestrix::*operation)(Cardinal, const std::string&)) -> Prepare {
    return [&k, numberRange, operation](const auto& v, std::string& why) -> std::function<void()> {
      const auto id = parseCardinal(v[0]);
      if (!id) {
        why = numberRange("id");
        return nullptr;
      }
      // The id and the converted name are copied into the function, which may run long after this
      // call has returned. The component is held by reference and must outlive it.
      return
          [&k, operation, id = static_cast<Cardinal>(*id), name = fromTerminal(k, v[1])] { (k.*operation)(id, name); };
    };
  };
  // Being static, it can be used inside the SetStatus lambda without a capture.
  static const std::map<std::string, TStatusClient> kStatuses{
      {"OffLine", OffLine}, {"OnLine", OnLine}, {"Away", Away}, {"Invisible", Invisible}};
  // Built anew for each line, because the entries capture this object, the component and the
  // session. What prepare returns holds its own data and does not refer to the table, so a held
  // command may outlive it.
  const std::map<std::string, CommandShape> commands{
      {"SendMessage",
       {2, "SendMessage<TAB>e-mail<TAB>text", true,
        [this, &k](const auto& v, std::string&) {
          // Carries both forms of the text: converted for the component, and as typed for the
          // history.
          return [this, &k, mail = fromTerminal(k, v[0]), text = fromTerminal(k, v[1]), typed = v] {
            sendRecorded(history::Kind::Message, typed[0], typed[1], [&] { k.SendMessage(mail, text); });
          };
        }}},
      {"SendAuthorizeRequest",
       {2, "SendAuthorizeRequest<TAB>e-mail<TAB>text", true,
        [this, &k](const auto& v, std::string&) {
          return [this, &k, mail = fromTerminal(k, v[0]), text = fromTerminal(k, v[1]), typed = v] {
            sendRecorded(history::Kind::AuthorizationRequest, typed[0], typed[1],
                         [&] { k.SendAuthorizeRequest(mail, text); });
          };
        }}},
      {"SendTyping",
       {1, "SendTyping<TAB>e-mail", true,
        [&k](const auto& v, std::string&) { return [&k, mail = fromTerminal(k, v[0])] { k.SendTyping(mail); }; }}},
      {"Authorize",
       {1, "Authorize<TAB>e-mail", true,
        [this, &k](const auto& v, std::string&) {
          // The history needs just the address here, so an empty text is passed to sendRecorded.
          return [this, &k, mail = fromTerminal(k, v[0]), typed = v[0]] {
            sendRecorded(history::Kind::AuthorizationAnswer, typed, {}, [&] { k.Authorize(mail); });
          };
        }}},
      {"RemoveContact",
       {4, "RemoveContact<TAB>e-mail<TAB>nick<TAB>contact id<TAB>group id", true,
        [&k](const auto& v, std::string& why) -> std::function<void()> {
          const auto id = parseCardinal(v[2]);
          const auto group = parseCardinal(v[3]);
          // Both numbers are tested as optionals, so an id of 0 is accepted and only a failed
          // parse is refused.
          if (!id || !group) {
            why = "contact id and group id are decimal numbers from 0 to 4294967295";
            return nullptr;
          }
          return [&k, mail = fromTerminal(k, v[0]), nick = fromTerminal(k, v[1]), id = static_cast<Cardinal>(*id),
                  group = static_cast<Cardinal>(*group)] { k.RemoveContact(mail, nick, id, group); };
        }}},
      {"AddContact",
       {4, "AddContact<TAB>e-mail<TAB>nick<TAB>group index<TAB>text", true,
        [&k, numberRange](const auto& v, std::string& why) -> std::function<void()> {
          const auto group = parseCardinal(v[2]);
          if (!group) {
            why = numberRange("group index");
            return nullptr;
          }
          return [&k, mail = fromTerminal(k, v[0]), nick = fromTerminal(k, v[1]), group = static_cast<Cardinal>(*group),
                  text = fromTerminal(k, v[3])] { k.AddContact(mail, nick, group, text); };
        }}},
      {"AddGroup",
       {1, "AddGroup<TAB>name", true,
        [&k](const auto& v, std::string&) { return [&k, name = fromTerminal(k, v[0])] { k.AddGroup(name); }; }}},
      {"ModifyContact",
       {4, "ModifyContact<TAB>id<TAB>e-mail<TAB>nick<TAB>group index", true,
        [&k, numberRange](const auto& v, std::string& why) -> std::function<void()> {
          // The columns differ from RemoveContact: the id is the first argument and the group the
          // fourth.
          const auto id = parseCardinal(v[0]);
          const auto group = parseCardinal(v[3]);
          if (!id || !group) {
            why = numberRange("id and group index");
            return nullptr;
          }
          return [&k, id = static_cast<Cardinal>(*id), mail = fromTerminal(k, v[1]), nick = fromTerminal(k, v[2]),
                  group = static_cast<Cardinal>(*group)] { k.ModifyContact(id, mail, nick, group); };
        }}},
      {"RenameGroup", {2, "RenameGroup<TAB>id<TAB>name", true, groupCommand(&TKestrix::RenameGroup)}},
      {"RemoveGroup", {2, "RemoveGroup<TAB>id<TAB>name", true, groupCommand(&TKestrix::RemoveGroup)}},
      {"SetStatus",
       {1, "SetStatus<TAB>OffLine|OnLine|Away|Invisible", false,
        [&session, &k](const auto& v, std::string& why) -> std::function<void()> {
          // The lookup is exact, including upper and lower case: "Away" is found and "away" is
          // refused.
          auto it = kStatuses.find(v[0]);
          if (it == kStatuses.end()) {
            why = "status is one of OffLine, OnLine, Away, Invisible";
            return nullptr;
          }
          return [&session, &k, status = it->second] {
            // The choice is stored first and in each case, so a connection opened below already
            // finds it.
            session.chooseStatus(status);
            // As the window does: a status other than OffLine with no session (or one ending) signs in
            // again.
            using Phase = startup::SessionController::Phase;
            // Going OffLine opens nothing, and with a session open or being opened the choice
            // above is enough.
            if (status == OffLine || (session.phase() != Phase::Offline && session.phase() != Phase::Closing)) return;
            // Without a known server address one has to be requested first.
            if (k.Host.empty())
              session.requestHost();
            else
              session.connectToServer();
          };
        }}},
      {"SetXStatus",
       {3, "SetXStatus<TAB>type<TAB>title<TAB>description", false,
        [&k](const auto& v, std::string& why) -> std::function<void()> {
          // The type is passed on as typed, without conversion, so it is checked here, while the
          // title and description may hold any text.
          if (!TKestrix::ValidStatusType(v[0])) {
            why = "the type is a word of letters, digits and _ (STATUS_DND, status_chat, status_N, ...)";
            return nullptr;
          }
          return [&k, type = v[0], title = fromTerminal(k, v[1]), description = fromTerminal(k, v[2])] {
            k.SetXStatus(type, title, description);
          };
        }}},
      {"Connect", {0, "Connect", false, plain([&session] { session.connectToServer(); })}},
      {"Disconnect", {0, "Disconnect", false, plain([&session] { session.disconnectFromServer(); })}},
      {"RequestHost", {0, "RequestHost", false, plain([&session] { session.requestHost(); })}},
      {"SendHello", {0, "SendHello", false, plain([&k] { k.SendHello(); })}},
      {"SendLogin", {0, "SendLogin", false, plain([&k] { k.SendLogin(); })}},
      {"quit", {0, "quit", false, plain([this] { endOfInput(); })}},
  };
  auto it = commands.find(name);
  if (it == commands.end()) {
    this->error("unknown command: " + name);
    return;
  }
  const CommandShape& shape = it->second;
  // For example, SendTyping with two addresses is answered with "SendTyping takes 1 argument(s):"
  // and its usage.
  if (a.size() != shape.args) {
    this->error(name + " takes " + std::to_string(shape.args) + " argument(s): " + shape.usage);
    return;
  }
  std::string why;
  std::function<void()> command = shape.prepare(a, why);
  // An empty function means that the arguments were refused and why says for what reason.
  if (!command) {
    this->error(name + ": " + why);
    return;
  }
  // Behind held commands, or with the send queue full, a session command waits its turn.
  if (shape.needsSignIn && (!signedIn() || !m_held.empty() || !queueHasRoom())) {
    m_held.push_back(std::move(command));
    // Without a session no timer is needed, as the sign-in event runs the queue. A timer already
    // running is left alone, or a steady flow of commands would keep pushing it back.
    if (signedIn() && !m_drainWait.isActive()) m_drainWait.start(std::max(m_kestrix.SendGap, 1));
  } else {
    command();
  }
}

}  // namespace cli
