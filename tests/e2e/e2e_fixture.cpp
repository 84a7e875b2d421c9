/*
 * Supplies the accounts and the recording client that the end-to-end tests share. A Peer wires its
 * component's events so that the host answer leads to a connection, the connection to a hello and
 * the hello to a login, while the other handlers turn what happens into tab-separated lines in
 * `events`. Tests then look for those lines with has(), count() and waitFor(). Only waitFor()
 * pumps events, so the other two see just what has been recorded so far. The list is not cleared
 * here, and an old line therefore still satisfies a later wait.
 */
#include "tests/e2e/e2e_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/pump.h"

namespace e2e {

// Accounts are parsed from the same text form that other tests feed to parseAccounts(), so fields
// are separated by tabs and records by newlines.
localserver::Config testConfig() {
  std::string error;
  auto dir = localserver::parseAccounts(
      "account\talice@kestrix.test\tpw-alice\tАлиса\t2\n"
      "account\tbob@kestrix.test\tpw-bob\tБоб\n"
      "account\tdave@kestrix.test\tpw-dave\tДэйв\n"
      "contact\talice@kestrix.test\tbob@kestrix.test\tДрузья\tБоб\n"
      "contact\tbob@kestrix.test\talice@kestrix.test\tДрузья\tАлиса\n",
      "test", error);
  // This runs as a default argument, outside any test body, so a parse failure is thrown with the
  // parser's message and not reported through a gtest assertion.
  if (!dir) throw std::runtime_error(error);
  localserver::Config config;
  config.directory = std::move(*dir);
  config.echoDelayMs = 20;
  // Short enough for a test to see a connection with an unfinished packet dropped well within
  // RawClient's default wait of 20 seconds.
  config.partialPacketTimeoutMs = 400;
  return config;
}

std::string statusName(TStatusClient status) {
  switch (status) {
    case OffLine: return "OffLine";
    case OnLine: return "OnLine";
    case Away: return "Away";
    case Invisible: return "Invisible";
  }
  // The switch has no default, which lets a compiler warn about an enumerator added later; a value
  // outside the enumeration ends up here.
  return "?";
}

// The handlers capture `this`, so a Peer must not be copied or moved once built. Nothing is sent
// yet: signIn() starts the exchange, which leaves a test time to change settings of `k` such as
// the protocol version.
Peer::Peer(const RunningServer& server, const std::string& mail, const std::string& password) {
  k.MRIMHost = "127.0.0.1";
  // The component is pointed at the redirector and not at the messaging port.
  k.MRIMPort = server.ports().redirector;
  k.Mail = mail;
  k.PassWord = password;
  k.Caption = "e2e";
  k.PrintInterval = 300;
  k.SendMessageRecvOk = true;
  auto add = [this](std::string line) { events.push_back(std::move(line)); };
  k.OnRecievedHost = [this](TObject*) { k.Connect(); };
  k.OnConnect = [this](TObject*) { k.SendHello(); };
  k.OnHello = [this](TObject*) { k.SendLogin(); };
  k.OnSuccesAuthorize = [add](TObject*) { add("OnSuccesAuthorize"); };
  k.OnErrorAuthorize = [add](TObject*, std::string reason) { add("OnErrorAuthorize\t" + reason); };
  k.OnLogOut = [add](TObject*, Cardinal reason) { add("OnLogOut\t" + std::to_string(reason)); };
  k.OnDisconnect = [add](TObject*) { add("OnDisconnect"); };
  k.OnError = [this, add](TObject*) { add("OnError\t" + std::to_string(k.FErrorCode)); };
  k.OnMessage = [add](TObject*, Cardinal, std::string from, std::string text, bool) {
    add("OnMessage\t" + from + "\t" + text);
  };
  k.OnOfflineMessage = [add](TObject*, Cardinal, std::string from, std::string text) {
    add("OnOfflineMessage\t" + from + "\t" + text);
  };
  k.OnContactAuthorize = [this, add](TObject*, Cardinal, std::string from, std::string text) {
    // The request is recorded first and then granted at once, so every authorization request a
    // Peer receives is accepted without the test's help.
    add("OnContactAuthorize\t" + from + "\t" + text);
    k.Authorize(from);
  };
  k.OnContactBeginPrint = [add](TObject*, Cardinal, std::string from, std::string) {
    add("OnContactBeginPrint\t" + from);
  };
  k.OnContactEndPrint = [add](TObject*, Cardinal, std::string from, std::string) { add("OnContactEndPrint\t" + from); };
  k.OnMessageSended = [add](TObject*, Cardinal reason, Cardinal, std::string mail) {
    add("OnMessageSended\t" + std::to_string(reason) + "\t" + mail);
  };
  k.OnContactGroup = [add](TObject*, Cardinal id, std::string text) {
    add("OnContactGroup\t" + std::to_string(id) + "\t" + text);
  };
  // Only the address and the status go into the line; a test that needs more, such as the extended
  // status, asks `k` directly.
  k.OnContact = [add](TObject*, Cardinal, std::string mail, std::string, TStatusClient status, TInvisStateClient) {
    add("OnContact\t" + mail + "\t" + statusName(status));
  };
  k.OnStatusChange = [add](TObject*, std::string mail, TStatusClient status) {
    add("OnStatusChange\t" + mail + "\t" + statusName(status));
  };
  k.OnModifyContact = [add](TObject*, Cardinal, Cardinal, std::string mail, std::string) {
    add("OnModifyContact\t" + mail);
  };
  k.OnModifyContactError = [add](TObject*, Cardinal, Cardinal, std::string mail, std::string, Cardinal reason) {
    add("OnModifyContactError\t" + mail + "\t" + std::to_string(reason));
  };
  k.OnMailBoxStatus = [add](TObject*, Cardinal count) { add("OnMailBoxStatus\t" + std::to_string(count)); };
  k.OnMailBoxStatusNew = [add](TObject*, Cardinal num, std::string sender, std::string subject, Cardinal) {
    add("OnMailBoxStatusNew\t" + std::to_string(num) + "\t" + sender + "\t" + subject);
  };
  k.OnKeyRead = [add](TObject*, std::string key, std::string value) { add("OnKeyRead\t" + key + "\t" + value); };
  k.OnUserFound = [add](TObject*, Cardinal, Cardinal, Cardinal, Cardinal, const TUserRecord& r) {
    // A result without a user name leaves no line.
    if (!r.User.empty()) add("OnUserFound\t" + r.User + "@" + r.Domain);
  };
}

void Peer::signIn(TStatusClient status) {
  k.SetStatus(status);
  k.RequestHost();
}

bool Peer::has(const std::string& line) const { return count(line) > 0; }

int Peer::count(const std::string& line) const {
  const bool prefix = !line.empty() && line.back() == '\t';
  return static_cast<int>(std::count_if(
      events.begin(), events.end(), [&](const std::string& e) { return prefix ? e.rfind(line, 0) == 0 : e == line; }));
}

bool Peer::waitFor(const std::string& line) {
  return testsupport::pumpUntil([&] { return has(line); });
}

}  // namespace e2e
