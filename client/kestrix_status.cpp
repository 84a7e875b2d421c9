// TKestrix: the revision-dependent parts of a session: a person's texts between the application's
// encoding and the wire, the own status with a type and texts, and the contacts' status types.
#include <algorithm>

#include "client/kestrix.h"
#include "kestrix_version.h"
#include "protocol/mrim.h"
#include "protocol/text_codec.h"

namespace {

// Cuts a UTF-8 text to `maxUnits` UTF-16 units; `cut` is set when anything was left out.
std::string cutUtf8(const std::string& utf8, size_t maxUnits, bool& cut) {
  const std::string_view kept = protocol::utf8Prefix(utf8, maxUnits);
  // The flag is only raised here, never lowered, so one flag can collect the result over several
  // texts.
  if (kept.size() < utf8.size()) cut = true;
  return std::string(kept);
}

}  // namespace

// A wide text is UTF-16LE on the wire, any other is CP1251; UTF8Text alone decides which encoding
// the application gets.
std::string TKestrix::TextFromWire(const std::string& wire, bool wide) const {
  if (wide) {
    std::string utf8 = protocol::utf16leToUtf8(wire);
    if (UTF8Text) return utf8;  // moved out, not copied as a conditional expression would
    return protocol::utf8ToCp1251(utf8).bytes;
  }
  return UTF8Text ? protocol::cp1251ToUtf8(wire) : wire;
}

// The reverse of TextFromWire. A CP1251 text bound for a wide field passes through UTF-8, since
// the UTF-16LE step takes only that.
std::string TKestrix::TextToWire(const std::string& text, bool wide) const {
  if (wide) return protocol::utf8ToUtf16le(UTF8Text ? text : protocol::cp1251ToUtf8(text));
  return UTF8Text ? protocol::utf8ToCp1251(text).bytes : text;
}

// Accepts 1 to 32 ASCII letters, digits or underscores: 32 characters pass, while 33, an empty
// type or "a-b" are refused.
bool TKestrix::ValidStatusType(const std::string& Type) {
  return !Type.empty() && Type.size() <= 32 && std::all_of(Type.begin(), Type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

TStatusClient TKestrix::ContactStatus(uint32_t status, uint32_t version) {
  if (version >= mrim::PROTO_VERSION_1_14 && status == mrim::STATUS_OTHER) return OnLine;
  return ToStatusClient(status);
}

void TKestrix::RememberXStatus(const std::string& email, TXStatus status) {
  // A default status is erased, not stored; ContactXStatus returns the same default for an address
  // it does not find, so readers see no difference.
  if (status == TXStatus{})
    FContactXStatus.erase(email);
  else
    FContactXStatus[email] = std::move(status);
}

TXStatus TKestrix::ContactXStatus(const std::string& EMail) const {
  const auto found = FContactXStatus.find(EMail);
  return found == FContactXStatus.end() ? TXStatus{} : found->second;
}

// True means that a title or description was shortened. A refused type also gives false, and then
// the stored status stays as it was.
bool TKestrix::SetXStatus(const std::string& Type, const std::string& Title, const std::string& Description) {
  if (!ValidStatusType(Type)) return false;
  bool cut = false;
  auto cutText = [&](const std::string& text, size_t maxUnits) {
    if (UTF8Text) return cutUtf8(protocol::validUtf8(text), maxUnits, cut);
    // The limit counts UTF-16 units, so a CP1251 text is cut in its UTF-8 form and then turned
    // back.
    return protocol::utf8ToCp1251(cutUtf8(protocol::cp1251ToUtf8(text), maxUnits, cut)).bytes;
  };
  TXStatus wanted{Type, cutText(Title, mrim::STATUS_TITLE_MAX), cutText(Description, mrim::STATUS_DESCRIPTION_MAX)};
  // Every other type counts as online on the plain scale; the type itself is kept in FXStatus for
  // wide sessions.
  const TStatusClient status = Type == mrim::STATUS_TYPE_INVISIBLE ? Invisible
                               : Type == mrim::STATUS_TYPE_AWAY    ? Away
                                                                   : OnLine;
  // Compared before the two assignments below, which would otherwise make every call look
  // unchanged.
  const bool changed = status != FStatus || (WideSession() && wanted != FXStatus);
  FStatus = status;
  FXStatus = std::move(wanted);
  // Before the login has gone out the status is only stored: SendLogin carries it. At 1.13 only a
  // change of the plain status goes out.
  if (changed && Connected() && FSession->FLoginSent) SendOwnStatus();
  return cut;
}

// Builds the number, type and texts that both the typed login and a later status change send, so
// the two cannot differ. The texts are always converted to the wide form.
TKestrix::TTypedStatus TKestrix::OwnTypedStatus() const {
  TTypedStatus own{WireStatus(FStatus), FXStatus.Type, TextToWire(FXStatus.Title, true),
                   TextToWire(FXStatus.Description, true)};
  switch (FStatus) {
    case Invisible:
      // Replaces the number WireStatus gave, which is the one for sessions without typed statuses.
      own.Status = mrim::STATUS_INVISIBLE_TYPED;
      own.Type = mrim::STATUS_TYPE_INVISIBLE;
      break;
    case Away: own.Type = mrim::STATUS_TYPE_AWAY; break;
    case OnLine:
      // Filled in before the test below: an empty type, as SetStatus leaves it, would otherwise go
      // out as STATUS_OTHER instead of plain online.
      if (own.Type.empty()) own.Type = mrim::STATUS_TYPE_ONLINE;
      if (own.Type != mrim::STATUS_TYPE_ONLINE) own.Status = mrim::STATUS_OTHER;
      break;
    case OffLine: own.Type.clear(); break;
  }
  return own;
}

void TKestrix::SendOwnStatus() {
  protocol::ChangeStatus change;
  // Such a session gets the number alone; type and texts stay local.
  if (!WideSession()) {
    change.status = WireStatus(FStatus);
    SendRequest(change);
    return;
  }
  const TTypedStatus own = OwnTypedStatus();
  change.status = own.Status;
  change.statusText = {own.Type, own.Title, own.Description};
  change.features = kFeatures;
  SendRequest(change);
}

// Only builds and sends the packet; SendLogin, its caller, checks the connection first, then marks
// the login as sent and starts the wait for its answer.
void TKestrix::SendTypedLogin() {
  const TTypedStatus own = OwnTypedStatus();
  protocol::Login2 login;
  login.login = Mail;
  login.password = PassWord;
  login.status = own.Status;
  login.statusText = {own.Type, own.Title, own.Description};
  login.features = kFeatures;
  login.clientString =
      std::string("client=\"kestrix\" version=\"") + release::kVersion + "\" build=\"" + release::kBuild + "\"";
  login.locale = "ru";
  login.userAgent = std::string("Kestrix/") + release::kVersion;
  SendRequest(login);
}
