#include "tools/cli/console_client.h"

#include <charconv>
#include <map>

#include "protocol/cp1251.h"
#include "startup/startup.h"
#include "tools/cli/line_protocol.h"
#include "tools/cli/wire_field.h"

namespace cli {

// An output field, written into the line where the line is made: a wire string (converted and
// escaped), a number, or a name that needs no escaping. It refers to data that outlives the line.
struct ConsoleClient::Field {
  enum Kind { Name, WireText, Number };
  Field(Kind k, std::string_view t, unsigned long long n = 0) : kind(k), text(t), number(n) {}
  Kind kind;
  std::string_view text;
  unsigned long long number;
};

namespace {

using Field = ConsoleClient::Field;
Field Text(const std::string& wire) { return Field(Field::WireText, wire); }
// Our own names (statuses), written as they are.
Field Name(const std::string& name) { return Field(Field::Name, name); }
Field Num(unsigned long long v) { return Field(Field::Number, {}, v); }
Field Bool(bool v) { return Field(Field::Name, v ? "True" : "False"); }
std::string Wire(const std::string& utf8) {
  return protocol::toWire(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

}  // namespace

std::string ConsoleClient::StatusName(TStatusClient status) {
  switch (status) {
    case OffLine: return "OffLine";
    case OnLine: return "OnLine";
    case Away: return "Away";
    case Invisible: return "Invisible";
  }
  return std::to_string(status);
}

std::string ConsoleClient::InvisStateName(TInvisStateClient state) {
  switch (state) {
    case clNormal: return "clNormal";
    case clInvisible: return "clInvisible";
    case clVisible: return "clVisible";
    case clIgnore: return "clIgnore";
  }
  return std::to_string(state);
}

ConsoleClient::ConsoleClient(TKestrix& kestrix, LineSink out, LineSink err, Exit exit)
    : k_(kestrix), out_(std::move(out)), err_(std::move(err)), exit_(std::move(exit)) {
  BindEvents();
  heldWait_.setSingleShot(true);
  heldWait_.setInterval(kHeldWaitMs);
  QObject::connect(&heldWait_, &QTimer::timeout, [this] { GiveUp("no sign-in within " + std::to_string(kHeldWaitMs) + " ms"); });
}

void ConsoleClient::EnableReconnect(TStatusClient status, startup::ReconnectSchedule schedule) {
  reconnect_ = std::make_unique<startup::ReconnectPolicy>(
      [this](TStatusClient chosen) { startup::restartSession(k_, chosen); }, schedule);
  reconnect_->chooseStatus(status);
  reconnect_->onWait = [this](startup::ReconnectPolicy::Milliseconds wait) { Emit("Reconnect", {Num(wait.count())}); };
}

void ConsoleClient::Emit(const char* event, std::initializer_list<Field> fields) {
  line_.assign(event);
  for (const Field& field : fields) {
    line_ += '\t';
    switch (field.kind) {
      case Field::Name: line_ += field.text; break;
      case Field::WireText: AppendWireField(line_, field.text); break;
      case Field::Number: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, field.number).ptr;
        line_.append(digits, end);
        break;
      }
    }
  }
  out_(line_);
}

void ConsoleClient::Error(const std::string& what) { err_("ERROR\t" + Escape(what)); }

void ConsoleClient::SignedIn() {
  signedIn_ = true;
  // Run in order; a command may end the session, and then the rest waits for the next sign-in.
  while (signedIn_ && !held_.empty()) {
    const std::function<void()> command = std::move(held_.front());
    held_.erase(held_.begin());
    command();
  }
  CheckFinished();
}

void ConsoleClient::SessionOver() {
  signedIn_ = false;
  CheckFinished();
}

void ConsoleClient::EndOfInput() {
  finishing_ = true;
  CheckFinished();
}

void ConsoleClient::CheckFinished() {
  if (!finishing_ || finished_) return;
  if (held_.empty() && k_.Connected() && k_.QueuedPackets() > 0) {
    // Sent, but still waiting for its turn on the wire (SendGap): look again once it may have left.
    QTimer::singleShot(k_.SendGap > 0 ? k_.SendGap : 1, &heldWait_, [this] { CheckFinished(); });
  } else if (held_.empty()) {
    finished_ = true;
    heldWait_.stop();
    exit_(0);
  } else if (loginRefused_) {
    GiveUp("the login was refused");
  } else if (!k_.Connected() && !(reconnect_ && reconnect_->waiting())) {
    GiveUp("no session is open");
  } else if (!heldWait_.isActive()) {
    heldWait_.start();
  }
}

void ConsoleClient::GiveUp(const std::string& why) {
  if (finished_) return;
  finished_ = true;
  heldWait_.stop();
  Error(std::to_string(held_.size()) + " held command(s) not sent: " + why);
  held_.clear();
  exit_(1);
}

void ConsoleClient::BindEvents() {
  TKestrix& k = k_;
  startup::bindSessionStart(k);
  const TNotifyEvent connect = k.OnRequestHost;  // the shared start-up's actions, printed first
  const TNotifyEvent received = k.OnRecievedHost;
  const TNotifyEvent hello = k.OnConnect;
  auto plain = [this](const char* name) { return [this, name](TObject*) { Emit(name); }; };

  k.OnError = [this, &k](TObject*) { Emit("OnError", {Num(k.FErrorCode)}); };
  k.OnConnect = [this, hello](TObject* s) {
    Emit("OnConnect");
    if (hello) hello(s);
  };
  k.OnDisconnect = [this](TObject*) {
    Emit("OnDisconnect");
    if (reconnect_) reconnect_->sessionEnded();
    SessionOver();
  };
  k.OnHello = [this, &k](TObject*) {
    Emit("OnHello");
    k.SendLogin();
  };
  k.OnRequestHost = [this, connect](TObject* s) {
    Emit("OnRequestHost");
    if (connect) connect(s);
  };
  k.OnErrorRequestHost = [this, &k](TObject*) { Emit("OnErrorRequestHost", {Num(k.FErrorCode)}); };
  k.OnRecievedHost = [this, &k, received](TObject* s) {
    Emit("OnRecievedHost", {Text(k.Host), Num(k.Port)});
    if (received) received(s);
  };
  k.OnSuccesAuthorize = [this](TObject*) {
    Emit("OnSuccesAuthorize");
    if (reconnect_) reconnect_->signedIn();
    SignedIn();
  };
  k.OnErrorAuthorize = [this](TObject*, std::string reason) {
    Emit("OnErrorAuthorize", {Text(reason)});
    if (reconnect_) reconnect_->loginRejected();
    loginRefused_ = true;
    SessionOver();
  };
  k.OnMessageSended = [this](TObject*, Cardinal reason, Cardinal id, std::string mail) {
    Emit("OnMessageSended", {Num(reason), Num(id), Text(mail)});
  };
  k.OnLogOut = [this](TObject*, Cardinal reason) {
    Emit("OnLogOut", {Num(reason)});
    if (reconnect_) reconnect_->loggedOut();
    loginRefused_ = true;
    SessionOver();
  };
  k.OnPing = plain("OnPing");
  k.OnMailBoxStatus = [this](TObject*, Cardinal count) { Emit("OnMailBoxStatus", {Num(count)}); };
  k.OnMessage = [this](TObject*, Cardinal id, std::string from, std::string text, bool rtf) {
    Emit("OnMessage", {Num(id), Text(from), Text(text), Bool(rtf)});
  };
  auto message = [this](const char* name) {
    return [this, name](TObject*, Cardinal id, std::string from, std::string text) {
      Emit(name, {Num(id), Text(from), Text(text)});
    };
  };
  k.OnContactBeginPrint = message("OnContactBeginPrint");
  k.OnContactEndPrint = message("OnContactEndPrint");
  k.OnContactAuthorize = message("OnContactAuthorize");
  k.OnSystemMessage = message("OnSystemMessage");
  k.OnOfflineMessage = message("OnOfflineMessage");
  k.OnConnection = [this](TObject*) {
    Emit("OnConnection");
    if (reconnect_) {
      reconnect_->sessionStarting();
      // A session that starts after one ended (a late redirector answer's Connect, say) signs in
      // with the chosen status, not the OffLine that the end left.
      if (reconnect_->allowed() && k_.FStatus == OffLine) k_.SetStatus(reconnect_->status());
    }
    signedIn_ = false;
    loginRefused_ = false;
  };
  k.OnContactGroup = [this](TObject*, Cardinal id, std::string text) { Emit("OnContactGroup", {Num(id), Text(text)}); };
  k.OnContact = [this](TObject*, Cardinal group, std::string mail, std::string nick, TStatusClient status,
                       TInvisStateClient invis) {
    Emit("OnContact", {Num(group), Text(mail), Text(nick), Name(StatusName(status)), Name(InvisStateName(invis))});
  };
  auto contact = [this](const char* name) {
    return [this, name](TObject*, Cardinal group, Cardinal user, std::string mail, std::string nick) {
      Emit(name, {Num(group), Num(user), Text(mail), Text(nick)});
    };
  };
  auto contactError = [this](const char* name) {
    return [this, name](TObject*, Cardinal group, Cardinal user, std::string mail, std::string nick, Cardinal reason) {
      Emit(name, {Num(group), Num(user), Text(mail), Text(nick), Num(reason)});
    };
  };
  auto group = [this](const char* name) {
    return [this, name](TObject*, Cardinal id, std::string text) { Emit(name, {Num(id), Text(text)}); };
  };
  auto groupError = [this](const char* name) {
    return [this, name](TObject*, Cardinal id, std::string text, Cardinal reason) {
      Emit(name, {Num(id), Text(text), Num(reason)});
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
  k.OnStatusChange = [this](TObject*, std::string mail, TStatusClient status) {
    Emit("OnStatusChange", {Text(mail), Name(StatusName(status))});
  };
  k.OnStartRequestContactList = plain("OnStartRequestContactList");
  k.OnEndRequestContactList = plain("OnEndRequestContactList");
  k.OnKeyRead = [this](TObject*, std::string key, std::string value) { Emit("OnKeyRead", {Text(key), Text(value)}); };
  k.OnMailBoxStatusNew = [this](TObject*, Cardinal num, std::string sender, std::string subject, Cardinal stamp) {
    Emit("OnMailBoxStatusNew", {Num(num), Text(sender), Text(subject), Num(stamp)});
  };
  k.OnUserFound = [this](TObject*, Cardinal status, Cardinal fields, Cardinal rows, Cardinal time,
                         const TUserRecord& r) {
    Emit("OnUserFound",
         {Num(status), Num(fields), Num(rows), Num(time), Text(r.User), Text(r.Domain), Text(r.Nickname),
          Text(r.FistName), Text(r.LastName), Text(r.Sex), Text(r.Birth_Day), Text(r.IDCity), Text(r.Location),
          Text(r.Zodiac), Text(r.BirthMonth), Text(r.BirthDay), Text(r.IDCountry), Text(r.Phone), Text(r.mrim_Status)});
  };
}

void ConsoleClient::Execute(const std::string& line) {
  if (line.empty() || finishing_) return;
  std::string error;
  auto fields = SplitLine(line, error);
  if (!fields) {
    Error(error);
    return;
  }
  const std::string name = (*fields)[0];
  const std::vector<std::string> a(fields->begin() + 1, fields->end());
  TKestrix& k = k_;

  // Checks a command's arguments and returns what it does, or nothing with `why` set.
  using Prepare = std::function<std::function<void()>(const std::vector<std::string>&, std::string&)>;
  struct CommandShape {
    size_t args;
    const char* usage;
    bool needsSignIn;  // held until the session is signed in
    Prepare prepare;
  };
  auto plain = [](std::function<void()> fn) {
    return [fn](const std::vector<std::string>&, std::string&) { return fn; };
  };
  static const std::map<std::string, TStatusClient> kStatuses{
      {"OffLine", OffLine}, {"OnLine", OnLine}, {"Away", Away}, {"Invisible", Invisible}};
  const std::map<std::string, CommandShape> commands{
      {"SendMessage",
       {2, "SendMessage<TAB>e-mail<TAB>text", true,
        [&k](const auto& v, std::string&) {
          return [&k, mail = Wire(v[0]), text = Wire(v[1])] { k.SendMessage(mail, text); };
        }}},
      {"SendAuthorizeRequest",
       {2, "SendAuthorizeRequest<TAB>e-mail<TAB>text", true,
        [&k](const auto& v, std::string&) {
          return [&k, mail = Wire(v[0]), text = Wire(v[1])] { k.SendAuthorizeRequest(mail, text); };
        }}},
      {"SendTyping",
       {1, "SendTyping<TAB>e-mail", true,
        [&k](const auto& v, std::string&) { return [&k, mail = Wire(v[0])] { k.SendTyping(mail); }; }}},
      {"Authorize",
       {1, "Authorize<TAB>e-mail", true,
        [&k](const auto& v, std::string&) { return [&k, mail = Wire(v[0])] { k.Authorize(mail); }; }}},
      {"RemoveContact",
       {4, "RemoveContact<TAB>e-mail<TAB>nick<TAB>contact id<TAB>group id", true,
        [&k](const auto& v, std::string& why) -> std::function<void()> {
          const auto id = ParseCardinal(v[2]);
          const auto group = ParseCardinal(v[3]);
          if (!id || !group) {
            why = "contact id and group id are decimal numbers from 0 to 4294967295";
            return nullptr;
          }
          return [&k, mail = Wire(v[0]), nick = Wire(v[1]), id = static_cast<Cardinal>(*id),
                  group = static_cast<Cardinal>(*group)] { k.RemoveContact(mail, nick, id, group); };
        }}},
      {"SetStatus",
       {1, "SetStatus<TAB>OffLine|OnLine|Away|Invisible", false,
        [&k](const auto& v, std::string& why) -> std::function<void()> {
          auto it = kStatuses.find(v[0]);
          if (it == kStatuses.end()) {
            why = "status is one of OffLine, OnLine, Away, Invisible";
            return nullptr;
          }
          return [&k, status = it->second] { k.SetStatus(status); };
        }}},
      {"Connect", {0, "Connect", false, plain([&k] { k.Connect(); })}},
      {"Disconnect", {0, "Disconnect", false, plain([&k] { k.Disconnect(); })}},
      {"RequestHost", {0, "RequestHost", false, plain([&k] { k.RequestHost(); })}},
      {"SendHello", {0, "SendHello", false, plain([&k] { k.SendHello(); })}},
      {"SendLogin", {0, "SendLogin", false, plain([&k] { k.SendLogin(); })}},
      {"quit", {0, "quit", false, plain([this] { EndOfInput(); })}},
  };
  auto it = commands.find(name);
  if (it == commands.end()) {
    Error("unknown command: " + name);
    return;
  }
  const CommandShape& shape = it->second;
  if (a.size() != shape.args) {
    Error(name + " takes " + std::to_string(shape.args) + " argument(s): " + shape.usage);
    return;
  }
  std::string why;
  std::function<void()> command = shape.prepare(a, why);
  if (!command) {
    Error(name + ": " + why);
    return;
  }
  if (reconnect_) {
    // What the user asks for decides whether a lost session comes back.
    if (name == "Connect" || name == "RequestHost")
      reconnect_->userStartedSession();
    else if (name == "Disconnect")
      reconnect_->userEndedSession();
    else if (name == "SetStatus")
      reconnect_->chooseStatus(kStatuses.at(a[0]));
  }
  if (shape.needsSignIn && !signedIn_)
    held_.push_back(std::move(command));
  else
    command();
}

}  // namespace cli
