/*
 * Relays the component's events as Qt signals. install() puts a closure in each handler slot
 * through chain(); when the slot is called, the closure runs the handler found there earlier,
 * checks that the adapter still exists, then converts the strings and emits the signal. Conversion
 * depends on the text: fromWire for addresses, personText for message texts. The closures hold a
 * bare pointer to the adapter, so the destructor empties the slots, and the component must still
 * exist at that point.
 */
#include "startup/kestrix_signals.h"

#include <QPointer>

#include "protocol/cp1251.h"
#include "startup/component_text.h"

namespace startup {

using protocol::fromWire;

namespace {

// Installs `emitter` as the handler of one event, after the handler that was there. Once a handler
// has destroyed the component (and so the adapter), nothing more runs.
template <class Slot, class Emitter>
void chain(KestrixSignals* self, Slot& slot, Emitter emitter) {
  // The arguments are taken by value, so the strings stay valid for the emitter even if the
  // earlier handler frees what the event was fired with. The sender goes to the earlier handler
  // alone, because the signals have no parameter for it.
  slot = [before = std::move(slot), self, emitter](TObject* sender, auto... args) {
    // QPointer turns null when the adapter is destroyed. Being a local, it can still be read after
    // the earlier handler has destroyed the component and with it the slot that holds this
    // closure.
    const QPointer<KestrixSignals> alive(self);
    if (before) {
      before(sender, args...);
      if (!alive) return;
    }
    emitter(args...);
  };
}

// Listeners tell the values apart by position alone: Nickname is at index 2 and mrim_Status at
// index 14. Adding or moving an entry shifts what they read without any compile error.
QStringList recordTexts(const TUserRecord& r) {
  return {fromWire(r.User),      fromWire(r.Domain), fromWire(r.Nickname),   fromWire(r.FistName),
          fromWire(r.LastName),  fromWire(r.Sex),    fromWire(r.Birth_Day),  fromWire(r.IDCity),
          fromWire(r.Location),  fromWire(r.Zodiac), fromWire(r.BirthMonth), fromWire(r.BirthDay),
          fromWire(r.IDCountry), fromWire(r.Phone),  fromWire(r.mrim_Status)};
}

}  // namespace

KestrixSignals::KestrixSignals(TKestrix& kestrix, QObject* parent) : QObject(parent), m_kestrix(kestrix) { install(); }

// Writes through m_kestrix, so the component has to outlive this body. An earlier handler that
// chain() moved into its closure is dropped with the slot, not put back. A slot added to install()
// must be cleared here too, or its closure would keep a pointer to a destroyed adapter.
KestrixSignals::~KestrixSignals() {
  TKestrix& k = m_kestrix;
  k.OnError = k.OnConnect = k.OnDisconnect = k.OnHello = k.OnRequestHost = k.OnErrorRequestHost = k.OnRecievedHost =
      k.OnSuccesAuthorize = k.OnPing = k.OnConnection = k.OnStartRequestContactList = k.OnEndRequestContactList =
          nullptr;
  k.OnErrorAuthorize = nullptr;
  k.OnMessageSended = nullptr;
  k.OnSendFailed = nullptr;
  k.OnLogOut = k.OnMailBoxStatus = nullptr;
  k.OnMessage = nullptr;
  k.OnContactBeginPrint = k.OnContactEndPrint = k.OnContactAuthorize = k.OnSystemMessage = k.OnOfflineMessage = nullptr;
  k.OnContactGroup = k.OnAddContactGroup = k.OnModifyContactGroup = nullptr;
  k.OnContact = nullptr;
  k.OnAddContact = k.OnModifyContact = nullptr;
  k.OnAddContactError = k.OnModifyContactError = nullptr;
  k.OnAddContactGroupError = k.OnModifyContactGroupError = nullptr;
  k.OnStatusChange = nullptr;
  k.OnAuthorizeAck = nullptr;
  k.OnKeyRead = nullptr;
  k.OnMailBoxStatusNew = nullptr;
  k.OnUserFound = nullptr;
  k.OnSearchResult = nullptr;
  k.OnTls = nullptr;
  k.OnTlsRefused = nullptr;
}

QString KestrixSignals::personText(const std::string& text) const { return fromComponentText(m_kestrix, text); }

// Must run once per adapter: chain() wraps whatever the slot holds, so a second run would wrap the
// adapter's own closure and emit the signal twice per event.
void KestrixSignals::install() {
  TKestrix& k = m_kestrix;
  // The inner lambda copies the signal pointer, since it stays in the component's slot after
  // install() has returned. Qt's emit expands to nothing, so this is a plain call through a
  // pointer to member.
  auto notify = [this](void (KestrixSignals::*signal)()) { return [this, signal]() { emit(this->*signal)(); }; };
  chain(this, k.OnError, notify(&KestrixSignals::error));
  chain(this, k.OnConnect, notify(&KestrixSignals::connected));
  chain(this, k.OnDisconnect, notify(&KestrixSignals::disconnected));
  chain(this, k.OnHello, notify(&KestrixSignals::hello));
  chain(this, k.OnRequestHost, notify(&KestrixSignals::requestHost));
  chain(this, k.OnErrorRequestHost, notify(&KestrixSignals::errorRequestHost));
  chain(this, k.OnRecievedHost, notify(&KestrixSignals::receivedHost));
  chain(this, k.OnSuccesAuthorize, notify(&KestrixSignals::signedIn));
  chain(this, k.OnPing, notify(&KestrixSignals::ping));
  chain(this, k.OnConnection, notify(&KestrixSignals::connectionStarting));
  chain(this, k.OnStartRequestContactList, notify(&KestrixSignals::contactListStarted));
  chain(this, k.OnEndRequestContactList, notify(&KestrixSignals::contactListEnded));
  chain(this, k.OnErrorAuthorize, [this](const std::string& reason) { emit loginRejected(fromWire(reason)); });
  chain(this, k.OnMessageSended, [this](Cardinal reason, Cardinal id, const std::string& mail) {
    emit messageSent(reason, id, fromWire(mail));
  });
  chain(this, k.OnSendFailed, [this](Cardinal id, const std::string& mail, TSendFailure reason) {
    emit sendFailed(id, fromWire(mail), reason);
  });
  chain(this, k.OnLogOut, [this](Cardinal reason) { emit loggedOut(reason); });
  chain(this, k.OnMailBoxStatus, [this](Cardinal unread) { emit mailboxStatus(unread); });
  chain(this, k.OnMessage, [this](Cardinal id, const std::string& from, const std::string& text, bool rtf) {
    emit message(id, fromWire(from), personText(text), rtf);
  });
  // Serves the events that carry an id, an address and a text; the address stays code page 1251
  // even when UTF8Text switches the text to UTF-8.
  auto textEvent = [this](void (KestrixSignals::*signal)(Cardinal, const QString&, const QString&)) {
    return [this, signal](Cardinal id, const std::string& from, const std::string& text) {
      emit(this->*signal)(id, fromWire(from), personText(text));
    };
  };
  chain(this, k.OnContactBeginPrint, textEvent(&KestrixSignals::contactTypingStarted));
  chain(this, k.OnContactEndPrint, textEvent(&KestrixSignals::contactTypingEnded));
  chain(this, k.OnContactAuthorize, textEvent(&KestrixSignals::authorizationRequested));
  chain(this, k.OnSystemMessage, textEvent(&KestrixSignals::systemMessage));
  // HistoryRecorder::incoming reads OfflineMessageUIDL and OfflineMessageDate from the component
  // while it handles this signal, so a queued connection could find the values of another message
  // there.
  chain(this, k.OnOfflineMessage, textEvent(&KestrixSignals::offlineMessage));
  auto groupEvent = [this](void (KestrixSignals::*signal)(Cardinal, const QString&)) {
    return [this, signal](Cardinal id, const std::string& name) { emit(this->*signal)(id, personText(name)); };
  };
  chain(this, k.OnContactGroup, groupEvent(&KestrixSignals::contactGroup));
  chain(this, k.OnAddContactGroup, groupEvent(&KestrixSignals::groupAdded));
  chain(this, k.OnModifyContactGroup, groupEvent(&KestrixSignals::groupModified));
  auto groupError = [this](void (KestrixSignals::*signal)(Cardinal, const QString&, Cardinal)) {
    return [this, signal](Cardinal id, const std::string& name, Cardinal reason) {
      emit(this->*signal)(id, personText(name), reason);
    };
  };
  chain(this, k.OnAddContactGroupError, groupError(&KestrixSignals::addGroupFailed));
  chain(this, k.OnModifyContactGroupError, groupError(&KestrixSignals::modifyGroupFailed));
  chain(this, k.OnContact,
        [this](Cardinal group, const std::string& mail, const std::string& nick, TStatusClient status,
               TInvisStateClient invis) { emit contact(group, fromWire(mail), personText(nick), status, invis); });
  auto contactEvent = [this](void (KestrixSignals::*signal)(Cardinal, Cardinal, const QString&, const QString&)) {
    return [this, signal](Cardinal group, Cardinal user, const std::string& mail, const std::string& nick) {
      emit(this->*signal)(group, user, fromWire(mail), personText(nick));
    };
  };
  chain(this, k.OnAddContact, contactEvent(&KestrixSignals::contactAdded));
  chain(this, k.OnModifyContact, contactEvent(&KestrixSignals::contactModified));
  auto contactError = [this](void (KestrixSignals::*signal)(Cardinal, Cardinal, const QString&, const QString&,
                                                            Cardinal)) {
    return
        [this, signal](Cardinal group, Cardinal user, const std::string& mail, const std::string& nick,
                       Cardinal reason) { emit(this->*signal)(group, user, fromWire(mail), personText(nick), reason); };
  };
  chain(this, k.OnAddContactError, contactError(&KestrixSignals::addContactFailed));
  chain(this, k.OnModifyContactError, contactError(&KestrixSignals::modifyContactFailed));
  chain(this, k.OnStatusChange,
        [this](const std::string& mail, TStatusClient status) { emit statusChanged(fromWire(mail), status); });
  chain(this, k.OnAuthorizeAck, [this](const std::string& mail) { emit authorizeAcked(fromWire(mail)); });
  // Key and value can differ in encoding: with UTF8Text set, the value is read as UTF-8 and the
  // key still as code page 1251.
  chain(this, k.OnKeyRead,
        [this](const std::string& key, const std::string& value) { emit keyRead(fromWire(key), personText(value)); });
  chain(this, k.OnMailBoxStatusNew,
        [this](Cardinal number, const std::string& sender, const std::string& subject, Cardinal stamp) {
          emit newMail(number, fromWire(sender), fromWire(subject), stamp);
        });
  chain(this, k.OnSearchResult,
        [this](Cardinal status, const std::vector<std::string>& names,
               const std::vector<std::vector<std::string>>& rows) {
          QStringList fieldNames;
          for (const std::string& name : names) fieldNames << fromWire(name);
          QList<QStringList> shownRows;
          // The component gives a person's names in its text encoding and the rest as wire bytes.
          std::vector<bool> written;
          // One flag per column, worked out once for all rows. With the names Username and
          // Nickname the flags are false and true, so in each row the first value goes through
          // fromWire and the second through personText.
          for (const std::string& name : names)
            written.push_back(name == "Nickname" || name == "FirstName" || name == "LastName" || name == "Location");
          for (const auto& row : rows) {
            QStringList values;
            // If a row is longer than the list of names, the size check keeps written[field] in
            // range and sends the surplus values through fromWire. A shorter row gives a shorter
            // list, with no padding.
            for (size_t field = 0; field < row.size(); ++field)
              values << (field < written.size() && written[field] ? personText(row[field]) : fromWire(row[field]));
            shownRows << values;
          }
          emit searchResult(status, fieldNames, shownRows);
        });
  chain(this, k.OnUserFound,
        [this](Cardinal status, Cardinal fields, Cardinal rows, Cardinal time, const TUserRecord& record) {
          emit userFound(status, fields, rows, time, recordTexts(record));
        });
  // Both strings are read as UTF-8 whatever UTF8Text says.
  chain(this, k.OnTls, [this](const std::string& version, const std::string& cipher) {
    emit tlsStarted(QString::fromStdString(version), QString::fromStdString(cipher));
  });
  chain(this, k.OnTlsRefused, [this](const std::string& reason) { emit tlsRefused(personText(reason)); });
}

}  // namespace startup
