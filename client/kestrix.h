// TKestrix owns the MRIM session: redirector query, connection, greeting, login, pings, every request,
// the dispatch of every incoming packet, and events raised on the user-interface thread.
// Invariant: every operation, event and timer of TKestrix runs on the user-interface thread; the only
// state a worker thread shares is its socket handle and stop flag.
#pragma once

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/client_socket.h"
#include "client/codes.h"
#include "client/events.h"
#include "client/lists.h"
#include "client/redirector_answer.h"
#include "client/send_queue.h"
#include "client/session_state.h"
#include "platform/timer_window.h"
#include "platform/tobject.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/pworks.h"

class QTimer;

// Wire status of the user's own status, as sent by SetStatus and SendLogin.
uint32_t WireStatus(TStatusClient status);

class TKestrix : public TComponent {
 public:
  explicit TKestrix(TComponent* AOwner = nullptr);
  ~TKestrix() override;
  TKestrix(const TKestrix&) = delete;
  TKestrix& operator=(const TKestrix&) = delete;

  // Published properties.
  std::string Host;
  uint16_t Port = 0;
  std::string MRIMHost;
  uint16_t MRIMPort = 0;
  std::string Caption;
  std::string Mail;
  std::string PassWord;
  int32_t PrintInterval = 10000;
  bool SendMessageRecvOk = false;
  // Longest time from a packet's first byte until it is whole, in milliseconds (0: no bound); on
  // expiry the connection ends with code 4. The event loop runs on meanwhile.
  int ReadTimeout = 10000;
  // Longest time one packet may take to go out to a peer that reads too little or nothing; on
  // expiry the connection ends, so the window never freezes in a send.
  int SendTimeout = 10000;
  // Least time in milliseconds between two packets handed to the socket; 0: no pacing. Servers
  // that take one packet per read lose whatever else arrived with it.
  int SendGap = 10;
  // Longest time the connection to the server or to the redirector may take to be made, in
  // milliseconds (0: no bound); past it the connection fails with code 2. Disconnect (and the
  // component's destruction) ends a connect at once, without an error.
  int ConnectTimeout = 15000;
  // Longest wait for the redirector's whole answer from RequestHost on, in milliseconds (0: no
  // bound). Past it the query ends: OnErrorRequestHost with code 2 while its connection is still
  // being made, otherwise OnError with code 3 (no byte came) or 4 (part of a line came).
  int RedirectorTimeout = 15000;
  // Longest wait for the answer to the greeting and to the login, in milliseconds (0: no bound);
  // on expiry the connection ends with code 4, as for a stalled read.
  int GreetingTimeout = 30000;
  int LoginTimeout = 30000;
  // The protocol revision of the next connection: 13 (the default, protocol 1.13 as designed: code
  // page 1251 on the wire) or 16 (1.16: a person's texts travel as UTF-16LE, statuses carry a type,
  // a title and a description). Any other value means 13. Incoming packets are read in the revision
  // their header names.
  int ProtocolVersion = 13;
  // The encoding of every person's text the events carry and the operations take (message and
  // authorization texts, nicknames, group names, status titles and descriptions): UTF-8 when true,
  // code page 1251 when false (the design; from a 1.16 session, characters the code page lacks then
  // arrive as '?'). Addresses, keys and status types are ASCII either way.
  bool UTF8Text = false;
  // TLS on the session's connection, asked for before the greeting (MRIM_CS_SSL). Off: never asked.
  // Preferred: a server that refuses it gets the session in the clear. Required: a refusal, or any
  // failure of TLS, ends the connection with code 5 before anything of the session has been sent.
  // Over TLS each packet is its own record; SendGap applies as it does in the clear.
  TTlsSetting Tls = InitialTls;
  // The value Tls has in a component made from now on (Preferred unless the program changes it).
  static inline TTlsSetting InitialTls = TTlsSetting::Preferred;
  // SHA-256 of the server's certificate, as hex (':' and case do not matter), for a certificate the
  // system's store does not vouch for: a certificate with another fingerprint ends the connection.
  // Empty: OnTlsCertificate is asked, and a certificate it trusts becomes the pin.
  std::string TlsPin;
  // The name checked against the certificate; empty: Host.
  std::string TlsHostName;
  // This server has given TLS before (set by the component once it did): a refusal is then taken as
  // a server that stopped offering encryption, whatever Tls says, and ends the connection (code 5).
  bool TlsExpected = false;
  // Longest wait for the answer to a contact or group request, in milliseconds (0: no bound); on
  // expiry its error event is raised with Reason client::kReasonNoAnswer.
  int ListAnswerTimeout = 30000;

  // Bytes taken off the socket in one read notification at most: under a flood the event loop
  // still gets its turn between notifications.
  static constexpr size_t ReadBudget = 1024 * 1024;

  // Public state, written only by the component.
  TStatusClient FStatus = OffLine;
  bool FHostReceived = false;
  uint8_t FErrorCode = 0;

  // Published events. Each is raised on the user-interface thread; an empty one is skipped. Any
  // handler may destroy the component (the component touches nothing of itself afterwards), and
  // may call any operation. Texts are wire bytes (see UTF8Text).
  //
  // OnError: a connection failed or ended with an error; FErrorCode holds the code (codes.h) during
  // it. ErrorFromRedirector() is true when it concerns the redirector's answer (codes 3 and 4 of
  // RequestHost). The connection is already stopped; OnDisconnect follows for the session's own.
  TNotifyEvent OnError;
  // OnConnect: the session's connection is made (from Connect); the greeting may be sent.
  TNotifyEvent OnConnect;
  // OnDisconnect: the session's connection is over, asked or not; FStatus is OffLine, the send
  // queue is empty and OnSendFailed has been raised for every message that did not go out. Connect
  // works from here.
  TNotifyEvent OnDisconnect;
  // OnHello: the greeting was answered; PingPeriod() holds the server's ping period.
  TNotifyEvent OnHello;
  // OnRequestHost: RequestHost has started asking the redirector.
  TNotifyEvent OnRequestHost;
  // OnErrorRequestHost: the redirector could not be reached; FErrorCode holds the code.
  TNotifyEvent OnErrorRequestHost;
  // OnRecievedHost: the redirector answered host:port; Host and Port hold it, FHostReceived is true.
  TNotifyEvent OnRecievedHost;
  // OnSuccesAuthorize: the login was accepted; the session is signed in.
  TNotifyEvent OnSuccesAuthorize;
  // OnErrorAuthorize(Reason): the login was refused with the server's reason text; FStatus is OffLine.
  TOnReasonLPSEvent OnErrorAuthorize;
  // OnMessageSended(Reason, MsgID, EMail): the server's delivery status for a message SendMessage
  // sent as MsgID to EMail; the id then leaves the id list.
  TOnReasonULIDEvent OnMessageSended;
  // OnLogOut(Reason): the server signed the session off (signed in elsewhere); FStatus is OffLine.
  TOnReasonULEvent OnLogOut;
  // OnPing: a ping was queued (each ping period after the greeting's answer).
  TNotifyEvent OnPing;
  // OnMailBoxStatus(Reason): the number of unread mails.
  TOnReasonULEvent OnMailBoxStatus;
  // OnMessage(MsgID, From, Text, IsRTF): an ordinary message; a receipt is queued first when
  // SendMessageRecvOk is set and the sender asked for one.
  TOnRTFMessageEvent OnMessage;
  // OnContactBeginPrint / OnContactEndPrint(MsgID, From, Text): a contact started typing, and its
  // notice ended (PrintInterval later, or at the next notice's end).
  TOnMessageEvent OnContactBeginPrint;
  TOnMessageEvent OnContactEndPrint;
  // OnContactAuthorize(MsgID, From, Text): a contact asks for authorization.
  TOnMessageEvent OnContactAuthorize;
  // OnSystemMessage(MsgID, From, Text): a message from the service itself.
  TOnMessageEvent OnSystemMessage;
  // OnOfflineMessage(MsgID, From, Text): a message stored while the user was away; during a stored
  // message's handler OfflineMessageDate() holds when it was sent. Its deletion is queued afterwards.
  TOnMessageEvent OnOfflineMessage;
  // OnConnection: Connect is about to make a new connection.
  TNotifyEvent OnConnection;
  // The contact list, after the login: OnStartRequestContactList, then OnContactGroup(GroupID,
  // Text) for each group and OnContact(GroupID, EMail, Nick, Status, InvisState) for each contact,
  // then OnEndRequestContactList.
  TOnContactGroup OnContactGroup;
  TOnContact OnContact;
  // Answers to adding and changing contacts and groups, with the server's Reason on an error.
  TOnAddContact OnAddContact;
  TOnAddContactError OnAddContactError;
  TOnAddContactGroup OnAddContactGroup;
  TOnAddContactGroupError OnAddContactGroupError;
  TOnAddContact OnModifyContact;
  TOnAddContactError OnModifyContactError;
  TOnAddContactGroup OnModifyContactGroup;
  TOnAddContactGroupError OnModifyContactGroupError;
  // OnAuthorizeAck(EMail): that contact has authorized the user (MRIM_CS_AUTHORIZE_ACK).
  TOnAuthorizeAck OnAuthorizeAck;
  // OnStatusChange(EMail, Status): a contact's status changed.
  TOnStatusChange OnStatusChange;
  TNotifyEvent OnStartRequestContactList;
  TNotifyEvent OnEndRequestContactList;
  // OnKeyRead(Key, Value): one pair of the user's account information, after the login.
  TOnKeyRead OnKeyRead;
  // OnMailBoxStatusNew(MsgNum, MailSender, Subject, TimeStamp): a new mail arrived.
  TOnMailBoxStatusNew OnMailBoxStatusNew;
  // OnUserFound(Status, FieldNum, MaxRows, ServerTime, Record): one record of a search's results.
  TOnUserFound OnUserFound;
  // OnSearchResult(Status, FieldNames, Rows): a search's whole answer, raised before its
  // OnUserFound events and for every status (3: the server refuses further searches for now).
  TOnSearchResult OnSearchResult;
  // OnSendFailed(MsgID, EMail, Reason): a message of SendMessage or SendAuthorizeRequest did not go
  // out (see TSendFailure); its id leaves the id list and no OnMessageSended follows. Raised within
  // the call for QueueFull and NotSignedIn, just before OnDisconnect for SessionEnded.
  TOnSendFailed OnSendFailed;
  // The session is encrypted; raised before OnConnect.
  TOnTlsEvent OnTls;
  // TLS was not had: before OnConnect when the session goes on in the clear (Preferred), before
  // OnError (code 5) when it ends.
  TOnReasonLPSEvent OnTlsRefused;
  // Nobody vouches for the server's certificate and no pin is set: the handshake waits for the
  // answer. Without a handler the certificate is refused.
  TOnTlsCertificate OnTlsCertificate;

  // Operations. Unless said otherwise a sender does nothing when not connected (FSeq unchanged).
  // Connected but not yet signed in (connecting, greeting, logging in), its packet is held, up to
  // MaxHeld of them, and queued right after the login is accepted, before OnSuccesAuthorize; a
  // session that ends first drops them (a message is told with OnSendFailed(NotSignedIn)). Signed
  // in, the packet is queued (see SendGap). FSeq advances whatever becomes of the send.
  //
  // SetStatus: stores the own status; OffLine disconnects. Once the login has gone out a change is
  // sent at once; before, SendLogin carries it.
  void SetStatus(TStatusClient NewStatus);
  // A status with a type and texts: Type STATUS_DND, status_chat or status_N (a numbered one; also
  // STATUS_ONLINE, STATUS_AWAY, STATUS_INVISIBLE). The title is cut to 32 and the description to
  // 128 UTF-16 units, never inside a character; returns true when anything was cut. A 1.13 session
  // carries only the plain status: invisible, away, or online for every other type.
  bool SetXStatus(const std::string& Type, const std::string& Title, const std::string& Description);
  // A status type is a word of 1 to 32 letters, digits and '_'; SetXStatus ignores any other.
  static bool ValidStatusType(const std::string& Type);
  // True from Connect until the connection is closed (connecting, greeting and signed in alike).
  bool Connected() const;
  // Where the session is: Offline (no connection), Connecting, Greeting (connected, no login sent),
  // LoggingIn (login sent, not yet accepted), SignedIn (OnSuccesAuthorize raised) or Closing (the
  // connection is being closed and its OnDisconnect has not been raised yet).
  TSessionPhase SessionPhase() const;
  // Asks the redirector at MRIMHost:MRIMPort for the server: OnRequestHost, then OnRecievedHost or
  // OnErrorRequestHost/OnError. Works connected or not.
  void RequestHost();
  // Connects to Host:Port: OnConnection, then OnConnect or OnError and OnDisconnect. Does nothing
  // while connected; while the connection is being closed (after Disconnect) it is remembered and
  // done right after that connection's OnDisconnect, unless Disconnect is called again first. A new
  // session starts with empty bookkeeping: answers to the old one's requests are not taken.
  void Connect();
  // Closes the connection: waiting stored-message deletions are sent first, the rest of the queue
  // is dropped, OnDisconnect follows. Nothing when not connected.
  void Disconnect();
  // The greeting (HELLO), answered by OnHello within GreetingTimeout.
  void SendHello();
  // The login (LOGIN2) with Mail, PassWord, the own status and Caption, answered by
  // OnSuccesAuthorize or OnErrorAuthorize within LoginTimeout.
  void SendLogin();
  // A message to EMail with MsgID = FSeq at the call, answered by OnMessageSended, or OnSendFailed
  // when it does not go out; not connected: OnSendFailed(NotSignedIn) within the call with FSeq
  // unchanged; not yet signed in: held for the sign-in as said above.
  void SendMessage(const std::string& EMail, const std::string& Text);
  // An authorization request to EMail; when it does not go out, OnSendFailed as for SendMessage.
  void SendAuthorizeRequest(const std::string& EMail, const std::string& Text);
  // A typing notice to EMail.
  void SendTyping(const std::string& EMail);
  // Grants EMail's authorization request.
  void Authorize(const std::string& EMail);
  // Asks to remove a contact; the answer raises OnModifyContact or OnModifyContactError for it.
  void RemoveContact(const std::string& EMail, const std::string& Nick, Cardinal ContactID, Cardinal GroupID);
  // Asks to add a contact to a group, AuthText going to them as the authorization request; the
  // answer raises OnAddContact (UserID: its index) or OnAddContactError.
  void AddContact(const std::string& EMail, const std::string& Nick, Cardinal GroupIndex, const std::string& AuthText);
  // Asks to add a group; the answer raises OnAddContactGroup (GroupID: its index) or its error.
  void AddGroup(const std::string& Name);
  // Asks to rename or move a contact; the answer raises OnModifyContact or OnModifyContactError.
  void ModifyContact(Cardinal ContactID, const std::string& EMail, const std::string& Nick, Cardinal GroupIndex);
  // Ask to remove or rename a group; the answer raises OnModifyContactGroup or its error.
  void RemoveGroup(Cardinal GroupID, const std::string& Name);
  void RenameGroup(Cardinal GroupID, const std::string& Name);
  // Asks the server for people (MRIM_CS_WP_REQUEST): each key with its value, keys as
  // mrim::MRIM_CS_WP_REQUEST_PARAM_* say (a person's texts in the encoding UTF8Text chooses; the
  // online-only key takes an empty value). The answer raises OnSearchResult, then OnUserFound.
  void SearchUsers(const std::map<Cardinal, std::string>& Fields);

  static TStatusClient ToStatusClient(uint32_t Status);
  static TInvisStateClient ToInvisState(uint32_t Flags);

  // Read-only views for the application and tests.
  // The socket is closed but OnDisconnect has not been raised yet: Connect does nothing until then.
  bool Closing() const { return !Connected() && FSocket && FSocket->DisconnectDue(); }
  uint32_t Seq() const { return FSeq; }
  int32_t PingPeriod() const { return FPingPeriod; }
  // The current session's lists; empty between sessions.
  const TIDManager& IDList() const { return FSession->FIDList; }
  const TPrintManager& PrintList() const { return FPrintList; }
  const TContactManager& ModifyContactList() const { return FSession->FModifyContactList; }
  const TContactManager& AddContactList() const { return FSession->FAddContactList; }
  // While OnContact runs: the contact's index as MODIFY_CONTACT takes it (CONTACT_INDEX_BASE plus
  // its position among the list's contacts, counted from 0) and its server flags
  // (CONTACT_INTFLAG_NOT_AUTHORIZED: it has not authorized the user yet). 0 outside the handler.
  Cardinal ContactIndex() const { return FSession->FContactIndex; }
  Cardinal ContactServerFlags() const { return FSession->FContactServerFlags; }
  platform::TimerWindow& Window() { return *FWindowHandle; }
  const std::shared_ptr<TClientSocket>& CurrentSocket() const { return FSocket; }
  // Packets of the current session waiting for their turn (see SendGap).
  size_t QueuedPackets() const { return FQueue.Waiting(); }
  size_t HeldPackets() const { return FSession->FHeld.size(); }
  // Redirector queries started by RequestHost and not ended yet.
  size_t RedirectorQueries() const { return FRedirectorQueries.size(); }
  static constexpr size_t MaxHeld = SendQueue::MaxPackets;
  // Receipts dropped from the send queue to make room for newer ones (see SendQueue::MaxReceipts).
  size_t DroppedReceipts() const { return FQueue.ReceiptsDropped(); }
  // When the stored message whose handler is running was sent (UTC); null when it carries no date
  // and outside such a handler.
  QDateTime OfflineMessageDate() const { return FOfflineMessageDate; }
  // The own status type and texts the login and status changes of a 1.16 session carry.
  const TXStatus& XStatus() const { return FXStatus; }
  // The status type and texts a contact's latest status notice or contact-list entry carried (1.14
  // and later servers); empty for a contact without them. Valid from OnStatusChange and OnContact on,
  // until the next Connect.
  TXStatus ContactXStatus(const std::string& EMail) const;
  // The 8-byte UIDL of the stored message whose handler is running, as it came (it tells a stored
  // message handed over again from a new one); empty outside such a handler.
  const std::string& OfflineMessageUIDL() const { return FOfflineMessageUIDL; }
  // True while OnError is raised for the redirector's answer (codes 3 and 4 of RequestHost); false
  // for every error of the session's own connection.
  bool ErrorFromRedirector() const { return FErrorFromRedirector; }
  // The current session's TLS version and cipher ("TLSv1.3", "TLS_AES_256_GCM_SHA384"); empty while
  // it is not encrypted.
  const std::string& TlsVersion() const { return FTlsVersion; }
  const std::string& TlsCipher() const { return FTlsCipher; }
  // True while the session is encrypted under a certificate the system's store vouched for; false
  // when the pin (or the user's trust) let it through.
  bool TlsVouchedBySystem() const { return FTlsVouchedBySystem; }
  // Why TLS was not had, for the user (in the encoding UTF8Text chooses): set with code 5 and with
  // OnTlsRefused, cleared by Connect.
  const std::string& TlsFailure() const { return FTlsFailure; }
  // OpenSSL's version, for an About box.
  static std::string TlsLibraryVersion();

 private:
  friend struct KestrixDispatch;
  friend struct KestrixTestAccess;

  intptr_t WndProc(unsigned Msg, uintptr_t WParam, intptr_t LParam);
  void SendPing();
  void SendMessageRecv(const std::string& EMail, Cardinal MsgID);
  void RedirectorRead(TObject* Sender);
  void RedirectorError(TObject* Sender);
  void RedirectorDisconnected(TObject* Sender);
  // Takes the query of `worker`, if any, out of FRedirectorQueries.
  void EndRedirectorQuery(const TClientSocket* worker);
  void ReportRedirectorAnswer(TRedirectorAnswer::TStep step, const std::string& line);
  void ArmRedirectorTimer();
  void RedirectorsOverdue();
  void ReadPacket(TObject* Sender);
  void SessionDisconnected(TObject* Sender);
  void SessionError(TObject* Sender);
  // TLS (kestrix_tls.cpp).
  void PrepareTls(TClientSocket& worker);
  void SessionTlsSettled(TObject* Sender);
  // Raises OnTlsRefused; false when its handler destroyed the component.
  bool TlsRefused(const std::string& reason);
  bool AskTrust(const TTlsCertificate& certificate);

  // A person's text between the application's encoding (UTF8Text) and the wire: UTF-16LE when
  // `wide`, code page 1251 otherwise.
  std::string TextFromWire(const std::string& wire, bool wide) const;
  std::string TextToWire(const std::string& text, bool wide) const;
  bool WideSession() const { return FSession->FVersion >= mrim::PROTO_VERSION_1_16; }
  // The contact's status in a packet of revision `version`: from 1.14 a typed status is online.
  static TStatusClient ContactStatus(uint32_t status, uint32_t version);
  void RememberXStatus(const std::string& email, TXStatus status);
  // The own status as a 1.16 session carries it: wire value, type, and texts in UTF-16LE.
  struct TTypedStatus {
    uint32_t Status;
    std::string Type, Title, Description;
  };
  TTypedStatus OwnTypedStatus() const;
  // Kestrix shows neither rich text nor smiley pictures: a 1.16 session announces no feature.
  static constexpr uint32_t kFeatures = 0;
  // The status change of the current revision for the own status, and the 1.16 login.
  void SendOwnStatus();
  void SendTypedLogin();
  // A request header for the current connection: its local address and server port.
  pworks::TPacketHeader NewHeader(uint32_t seq, uint32_t msgType) const;
  // Every request: built with the current FSeq, queued, and FSeq advanced whatever becomes of the
  // send. Each field is a UL (a number) or an LPS (a string), in order.
  template <typename... Fields>
  void SendRequest(uint32_t msgType, const Fields&... fields) {
    SendWithSeq(FSeq, msgType, fields...);
    ++FSeq;
  }
  // The receipt alone carries a sequence number of its own.
  // False when the packet was not taken: the connection is still being made (queued, it could
  // leave ahead of the greeting), or the queue refused it at its bound.
  template <typename... Fields>
  bool SendWithSeq(uint32_t seq, uint32_t msgType, const Fields&... fields) {
    pworks::TPacketHeader header = NewHeader(seq, msgType);
    pworks::TPayload payload;
    (PutField(header, payload, fields), ...);
    return Enqueue(header, std::move(payload));
  }
  // The same for a request laid out by its packet struct (protocol/messages.h).
  template <typename Packet>
  requires requires { Packet::Type; }
  void SendRequest(const Packet& packet) {
    SendWithSeq(FSeq, packet);
    ++FSeq;
  }
  template <typename Packet>
  requires requires { Packet::Type; }
  bool SendWithSeq(uint32_t seq, const Packet& packet) {
    protocol::PacketBuilder builder(NewHeader(seq, Packet::Type));
    packet.Write(builder);
    pworks::TPayload payload = builder.Payload();
    return Enqueue(builder.Header(), std::move(payload));
  }
  static void PutField(pworks::TPacketHeader& h, pworks::TPayload& p, uint32_t value) { pworks::PutUL(h, p, value); }
  static void PutField(pworks::TPacketHeader& h, pworks::TPayload& p, const std::string& text) {
    pworks::PutLPS(h, p, text);
  }
  // Hands one packet of the queue to the current connection; true when all of it went out.
  // Queues a packet, or holds it for the sign-in when it is no part of the sign-in itself.
  bool Enqueue(const pworks::TPacketHeader& header, pworks::TPayload&& payload);
  void ReleaseHeld();
  void DropHeld();
  bool Transmit(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  // A user's message (SendMessage, SendAuthorizeRequest): tracked until the queue tells its outcome.
  void SendUserMessage(uint32_t flags, const std::string& EMail, const std::string& Text, bool awaitStatus);
  void QueueOutcome(const pworks::TPacketHeader& header, const pworks::TPayload* payload, SendOutcome outcome);
  // Sends the deletions an ended session of this account could not send (see FCarriedDeletions).
  void SendCarriedDeletions();
  void MessageNotSent(uint32_t seq, TSendFailure reason);
  // The message leaves the id list; OnSendFailed is raised for it at the next RaiseSendFailures.
  void NoteSendFailure(Cardinal MsgID, const std::string& EMail, TSendFailure reason);
  // Raises OnSendFailed for every noted failure; false when a handler destroyed the component.
  bool RaiseSendFailures();
  // Runs an event; false when its handler destroyed the component.
  bool RaiseWatched(const std::function<void()>& raise);
  // Greeting and login waits (see GreetingTimeout, LoginTimeout).
  void AwaitAnswer(QTimer& timer, int timeoutMs);
  void AnswerOverdue();
  void StopAnswerWaits();
  void Dispatch(const pworks::TPacketHeader& Header, std::span<const uint8_t> Payload);
  // Reports code 4 and ends the connection: its framing can no longer be trusted.
  void EndConnectionWithError();
  void RaiseError(uint8_t code);
  void RaiseRedirectorError(uint8_t code);
  enum class Pull { Got, Nothing, Ended };
  Pull PullWaiting(TClientSocket& worker, size_t& got);
  void ClearInput();
  void ReadStalled();
  bool DispatchGuarded(const pworks::TPacketHeader& h, std::span<const uint8_t> payload);
  bool FinishCutPacket();
  TNotifyEvent Guarded(void (TKestrix::*handler)(TObject*));

  void HandleHelloAck(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleLoginAck();
  void HandleLoginRej(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleLogout(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleConnectionParams(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleMessageAck(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleMessageStatus(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleTypingNotice(Cardinal MsgID, const std::string& From, const std::string& Text);
  void TypingExpired(uintptr_t TimerID);
  void HandleUserStatus(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleContactList(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleModifyContactAck(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleAddContactAck(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleAuthorizeAck(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  // Records a contact or group request under the FSeq it is about to be sent with.
  void AwaitListAnswer(TContactManager& list, TItemContact entry);
  void ArmListAnswerTimer();
  // Makes the session of a new connection; the one before is dropped.
  void BeginSession();
  // Drops the current session; its unanswered contact and group requests wait on for their
  // deadline until the next Connect (see FEndedSession).
  void EndSession();
  void ListAnswersOverdue();
  void ReportAddAnswer(const TItemContact& entry, Cardinal status, Cardinal index);
  void ReportModifyAnswer(const TItemContact& entry, Cardinal status);
  void HandleMailboxStatus(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleNewMail(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleUserInfo(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleAnketaInfo(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void RaiseSearchResult(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleOfflineMessage(const pworks::TPacketHeader& h, std::span<const uint8_t> p);

  std::unique_ptr<platform::TimerWindow> FWindowHandle;
  uint32_t FSeq = 0;
  // The current session; an empty one between sessions. Shared so that a dispatch keeps the buffer
  // it reads from while a handler's nested event loop ends the session.
  std::shared_ptr<TSessionState> FSession = std::make_shared<TSessionState>();
  // The last session that ended, kept until the next Connect only for its contact and group
  // requests: each still ends with its error event at its deadline. It takes no answer.
  std::shared_ptr<TSessionState> FEndedSession;
  // Runs until the earliest deadline of a contact or group request (see ListAnswerTimeout).
  std::unique_ptr<QTimer> FListAnswerTimer;
  // Typing notices: each ends PrintInterval after it began, also past its session's end.
  TPrintManager FPrintList;
  int32_t FPingPeriod = 0;
  std::shared_ptr<TClientSocket> FSocket;
  // Redirector queries still waiting for their answer: each is ended when it is answered, fails,
  // passes RedirectorTimeout or the component is destroyed, so none outlives its bound.
  struct TRedirectorQuery {
    std::shared_ptr<TClientSocket> Worker;
    TRedirectorAnswer Answer;
    std::optional<std::chrono::steady_clock::time_point> Deadline;
  };
  std::list<TRedirectorQuery> FRedirectorQueries;
  std::unique_ptr<QTimer> FRedirectorTimer;
  // Disconnect was called and the connection's OnDisconnect is still due; Connect meanwhile was
  // called (see Connect).
  bool FDisconnectAsked = false;
  bool FConnectAfterClose = false;
  // Runs while a packet is incomplete; see ReadTimeout.
  std::unique_ptr<QTimer> FReadTimer;
  // Run while the greeting or the login waits for its answer.
  std::unique_ptr<QTimer> FGreetingTimer;
  std::unique_ptr<QTimer> FLoginTimer;
  // Failures noted and not yet told with OnSendFailed; they outlive the session they belong to.
  struct SendFailure {
    Cardinal MsgID;
    std::string EMail;
    TSendFailure Reason;
  };
  std::vector<SendFailure> FSendFailures;
  SendQueue FQueue;
  QDateTime FOfflineMessageDate;
  TXStatus FXStatus;
  // Valid until the next Connect, past its session's end (see ContactXStatus).
  std::unordered_map<std::string, TXStatus> FContactXStatus;
  std::string FOfflineMessageUIDL;
  // Stored-message deletions dropped when a session ended (closed or reset by the server, a send
  // that failed): sent at the next sign-in of the same account (FCarriedFor), or the messages
  // would be handed over again. At most SendQueue::MaxControl.
  std::vector<protocol::Uidl> FCarriedDeletions;
  std::string FCarriedFor;
  // Expires when destruction begins; worker notifications check it before reaching the component.
  std::shared_ptr<TKestrix*> FAlive;
  // Set while ReadPacket dispatches and while a redirector error is raised, so that they can tell
  // when a handler destroyed the component (see TDestroyedWatch).
  bool* FDestroyed = nullptr;
  bool FErrorFromRedirector = false;
  std::string FTlsVersion, FTlsCipher, FTlsFailure;
  bool FTlsVouchedBySystem = false;
};
