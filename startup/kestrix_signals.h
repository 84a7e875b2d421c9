// KestrixSignals: the component's events as Qt signals, so that any number of listeners (the window,
// the session controller, the notifier, the console client) can follow one component. The adapter
// installs every On* handler of the component once; a handler that was set before the adapter was
// made keeps running first, with the event's wire bytes as they came (the console client prints
// from there). Wire text is converted to QString once per event: a person's text (a message, a
// nickname, a group name, a user-info value) in the encoding the component's UTF8Text chooses,
// everything else from code page 1251. Listeners connect with direct
// connections: they run on the user-interface thread, in the order they connected, inside the
// component's event.
//
// A listener may destroy the component: the adapter must then be destroyed with it (declare it
// after the component it follows), and the listeners after the one that destroyed them are not
// called. The adapter's destructor clears the handlers it installed.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "client/client.h"

namespace startup {

class KestrixSignals : public QObject {
  Q_OBJECT

 public:
  explicit KestrixSignals(TKestrix& kestrix, QObject* parent = nullptr);
  ~KestrixSignals() override;
  KestrixSignals(const KestrixSignals&) = delete;
  KestrixSignals& operator=(const KestrixSignals&) = delete;

  TKestrix& kestrix() const { return m_kestrix; }

 signals:
  void error();  // FErrorCode and ErrorFromRedirector() hold the cause
  void connected();
  void disconnected();
  void hello();
  void requestHost();
  void errorRequestHost();
  void receivedHost();
  void signedIn();
  void loginRejected(const QString& reason);
  void messageSent(Cardinal reason, Cardinal messageId, const QString& mail);
  // A user's message (SendMessage, SendAuthorizeRequest) that did not go out.
  void sendFailed(Cardinal messageId, const QString& mail, TSendFailure reason);
  void loggedOut(Cardinal reason);
  void ping();
  void mailboxStatus(Cardinal unread);
  void message(Cardinal messageId, const QString& from, const QString& text, bool isRtf);
  void contactTypingStarted(Cardinal messageId, const QString& from, const QString& text);
  void contactTypingEnded(Cardinal messageId, const QString& from, const QString& text);
  void authorizationRequested(Cardinal messageId, const QString& from, const QString& text);
  void systemMessage(Cardinal messageId, const QString& from, const QString& text);
  void offlineMessage(Cardinal messageId, const QString& from, const QString& text);  // OfflineMessageDate()
  void connectionStarting();
  void contactGroup(Cardinal groupId, const QString& name);
  void contact(Cardinal groupId, const QString& mail, const QString& nick, TStatusClient status,
               TInvisStateClient invisState);
  void contactAdded(Cardinal groupId, Cardinal userId, const QString& mail, const QString& nick);
  void addContactFailed(Cardinal groupId, Cardinal userId, const QString& mail, const QString& nick, Cardinal reason);
  void groupAdded(Cardinal groupId, const QString& name);
  void addGroupFailed(Cardinal groupId, const QString& name, Cardinal reason);
  void contactModified(Cardinal groupId, Cardinal userId, const QString& mail, const QString& nick);
  void modifyContactFailed(Cardinal groupId, Cardinal userId, const QString& mail, const QString& nick,
                           Cardinal reason);
  void groupModified(Cardinal groupId, const QString& name);
  void modifyGroupFailed(Cardinal groupId, const QString& name, Cardinal reason);
  void statusChanged(const QString& mail, TStatusClient status);
  // That contact has authorized the user to see its status.
  void authorizeAcked(const QString& mail);
  void contactListStarted();
  void contactListEnded();
  void keyRead(const QString& key, const QString& value);
  void newMail(Cardinal messageNumber, const QString& sender, const QString& subject, Cardinal timeStamp);
  // The record's fifteen values in their fixed order (User, Domain, Nickname, ...).
  void userFound(Cardinal status, Cardinal fieldCount, Cardinal maxRows, Cardinal serverTime,
                 const QStringList& record);
  // A search's whole answer: its status, the field names and the rows' values in their order.
  void searchResult(Cardinal status, const QStringList& fieldNames, const QList<QStringList>& rows);
  // The session is encrypted (before connected); TlsVouchedBySystem() says who vouched.
  void tlsStarted(const QString& version, const QString& cipher);
  // TLS was not had: the session goes on in the clear, or error() follows with code 5.
  void tlsRefused(const QString& reason);

 private:
  void install();
  QString personText(const std::string& text) const;

  TKestrix& m_kestrix;
};

}  // namespace startup
