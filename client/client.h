// client: the connection worker TClientSocket, the three bookkeeping lists and the component TKestrix.
// TKestrix owns the MRIM session: redirector query, connection, greeting, login, pings, every request,
// the dispatch of every incoming packet, and events raised on the user-interface thread.
// Invariant: every operation, event and timer of TKestrix runs on the user-interface thread; the only
// state a worker thread shares is its socket handle and stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/pworks.h"
#include "platform/tobject.h"
#include "platform/tthread.h"
#include "platform/timer_window.h"

class QTimer;

using platform::TComponent;
using platform::TObject;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// ---- connection worker ----------------------------------------------------------------------------

class TClientSocket : public platform::TThread {
 public:
  // Created suspended; the creator sets the server and notifications, then calls Resume.
  static std::shared_ptr<TClientSocket> Create();
  TClientSocket();
  ~TClientSocket() override;

  std::atomic<int> FSocket{-1};
  std::string FServerHost;
  uint16_t FServerPort = 0;
  std::string FLocalAddress;
  std::atomic<uint8_t> FError{0};
  // Set by the creator before Resume, cleared once the run has made its socket (or failed to):
  // a worker on its way to a socket counts as connected, so a second Connect cannot slip in.
  std::atomic<bool> FSocketPending{false};
  // Longest wait of one send for room in the socket buffer, set by the creator before Resume; 0: no bound.
  int FSendTimeoutMs = 0;
  TNotifyEvent FOnDisconnect;
  TNotifyEvent FOnConnect;
  TNotifyEvent FOnRead;
  TNotifyEvent FOnError;

  // Sends one whole packet on the user-interface thread; never on a handle that was closed.
  // Once connected, a send that falls short ends the connection: part of a packet is in the stream,
  // or the peer has stopped reading for longer than FSendTimeoutMs.
  int32_t SendPacket(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  // Silences every notification, so nothing of this worker reaches its creator any more.
  // User-interface thread only, like the notifications themselves.
  void Detach();

  // Number of sockets currently open by all workers (for leak checks).
  static int OpenSocketCount();

 protected:
  void Execute() override;

 private:
  void DoConnect();
  void DoDisconnect();
  void DoRead();
  void DoError();
  void CloseSocket();
  bool WaitReadable();

  std::mutex FSendLock;  // held by a send, and by the close, so the two never overlap
  bool FDetached = false;  // read and written on the user-interface thread only
  bool FCounted = false;   // the open socket was made by Execute (guarded by FSendLock when closed)
  std::atomic<bool> FConnected{false};  // the connect notification is on its way or done
};

// ---- bookkeeping lists ----------------------------------------------------------------------------

struct TItemID {
  uint32_t ID = 0;
  std::string EMail;
};

class TIDManager {
 public:
  virtual ~TIDManager() = default;
  int Find(uint32_t ID) const;
  // Appends; when the list is at its bound the oldest entry is dropped first.
  int Add(const std::string& EMail, uint32_t ID);
  void Extract(int Index, TItemID& Item);
  size_t Count() const { return FItems.size(); }
  const std::deque<TItemID>& Items() const { return FItems; }

  static constexpr size_t MaxItems = 4096;

 private:
  // A deque: dropping the oldest entry at the bound costs O(1), not a shift of every entry.
  std::deque<TItemID> FItems;
};

// Not byte-packed: packing would misalign the string member; nothing depends on its memory layout.
struct TPrintItem {
  bool IsFree = false;
  uint32_t MsgID = 0;
  std::string EMail;
};

class TPrintManager {
 public:
  virtual ~TPrintManager() = default;
  bool HasItems() const { return !FItems.empty(); }
  int IndexOf(const std::string& EMail) const;
  // -1 when the e-mail already has a slot, and also when every one of MaxSlots slots is in use.
  int Acquire(const std::string& EMail, uint32_t MsgID);
  void Release(int Index, TPrintItem& Item);
  size_t Count() const { return FItems.size(); }
  const std::vector<TPrintItem>& Items() const { return FItems; }

  // Only this many slots can be told apart by a timer identifier (bits 8 to 15).
  static constexpr size_t MaxSlots = 256;

 private:
  std::vector<TPrintItem> FItems;
};

struct TItemContact {
  uint32_t Flags = 0;
  uint32_t GroupID = 0;
  std::string EMail;
  std::string Nick;
};

class TContactManager {
 public:
  virtual ~TContactManager() = default;
  bool HasItems() const { return FHead < FItems.size(); }
  // Appends; when the queue is at its bound the oldest entry is dropped first.
  void Add(const std::string& EMail, const std::string& Nick, uint32_t GroupID, uint32_t Flags);
  void PopFront(TItemContact& Item);
  size_t Count() const { return FItems.size() - FHead; }

  static constexpr size_t MaxItems = 4096;

 private:
  void Compact();
  std::vector<TItemContact> FItems;
  size_t FHead = 0;
};

// ---- the component ---------------------------------------------------------------------------------

enum TStatusClient : uint8_t { OffLine, OnLine, Away, Invisible };
enum TInvisStateClient : uint8_t { clNormal, clInvisible, clVisible, clIgnore };

using Cardinal = uint32_t;

using TOnReasonLPSEvent = std::function<void(TObject* Sender, std::string Reason)>;
using TOnReasonULEvent = std::function<void(TObject* Sender, Cardinal Reason)>;
using TOnReasonULIDEvent = std::function<void(TObject* Sender, Cardinal Reason, Cardinal MsgID, std::string EMail)>;
using TOnMessageEvent = std::function<void(TObject* Sender, Cardinal MsgID, std::string From, std::string Text)>;
using TOnRTFMessageEvent =
    std::function<void(TObject* Sender, Cardinal MsgID, std::string From, std::string Text, bool IsRTF)>;
using TOnContactGroup = std::function<void(TObject* Sender, Cardinal GroupID, std::string Text)>;
using TOnContact = std::function<void(TObject* Sender, Cardinal GroupID, std::string EMail, std::string Nick,
                                      TStatusClient Status, TInvisStateClient InvisState)>;
using TOnAddContact =
    std::function<void(TObject* Sender, Cardinal GroupID, Cardinal UserID, std::string EMail, std::string Nick)>;
using TOnAddContactError = std::function<void(TObject* Sender, Cardinal GroupID, Cardinal UserID, std::string EMail,
                                              std::string Nick, Cardinal Reason)>;
using TOnAddContactGroup = std::function<void(TObject* Sender, Cardinal GroupID, std::string Text)>;
using TOnAddContactGroupError =
    std::function<void(TObject* Sender, Cardinal GroupID, std::string Text, Cardinal Reason)>;
using TOnStatusChange = std::function<void(TObject* Sender, std::string EMail, TStatusClient Status)>;
using TOnKeyRead = std::function<void(TObject* Sender, std::string Key, std::string Value)>;
using TOnMailBoxStatusNew = std::function<void(TObject* Sender, Cardinal MsgNum, std::string MailSender,
                                               std::string Subject, Cardinal TimeStamp)>;

// The 15 values of one search-result record, in their fixed order.
struct TUserRecord {
  std::string User, Domain, Nickname, FistName, LastName, Sex, Birth_Day, IDCity, Location, Zodiac, BirthMonth,
      BirthDay, IDCountry, Phone, mrim_Status;
};
using TOnUserFound = std::function<void(TObject* Sender, Cardinal Status, Cardinal FieldNum, Cardinal MaxRows,
                                        Cardinal ServerTime, const TUserRecord& Record)>;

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
  // Longest pause in the arrival of a packet that has begun to arrive; on expiry the connection
  // ends with code 4. The event loop runs on meanwhile.
  int ReadTimeout = 10000;
  // Longest time a send on the connection may wait for a peer that does not read; on expiry the
  // connection ends, so the window never freezes in a send.
  int SendTimeout = 10000;

  // Public state, written only by the component.
  TStatusClient FStatus = OffLine;
  bool FHostReceived = false;
  uint8_t FErrorCode = 0;

  // Published events.
  TNotifyEvent OnError;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TNotifyEvent OnHello;
  TNotifyEvent OnRequestHost;
  TNotifyEvent OnErrorRequestHost;
  TNotifyEvent OnRecievedHost;
  TNotifyEvent OnSuccesAuthorize;
  TOnReasonLPSEvent OnErrorAuthorize;
  TOnReasonULIDEvent OnMessageSended;
  TOnReasonULEvent OnLogOut;
  TNotifyEvent OnPing;
  TOnReasonULEvent OnMailBoxStatus;
  TOnRTFMessageEvent OnMessage;
  TOnMessageEvent OnContactBeginPrint;
  TOnMessageEvent OnContactEndPrint;
  TOnMessageEvent OnContactAuthorize;
  TOnMessageEvent OnSystemMessage;
  TOnMessageEvent OnOfflineMessage;
  TNotifyEvent OnConnection;
  TOnContactGroup OnContactGroup;
  TOnContact OnContact;
  TOnAddContact OnAddContact;
  TOnAddContactError OnAddContactError;
  TOnAddContactGroup OnAddContactGroup;
  TOnAddContactGroupError OnAddContactGroupError;
  TOnAddContact OnModifyContact;
  TOnAddContactError OnModifyContactError;
  TOnAddContactGroup OnModifyContactGroup;
  TOnAddContactGroupError OnModifyContactGroupError;
  TOnStatusChange OnStatusChange;
  TNotifyEvent OnStartRequestContactList;
  TNotifyEvent OnEndRequestContactList;
  TOnKeyRead OnKeyRead;
  TOnMailBoxStatusNew OnMailBoxStatusNew;
  TOnUserFound OnUserFound;

  void SetStatus(TStatusClient NewStatus);
  bool Connected() const;
  void RequestHost();
  void Connect();
  void Disconnect();
  void SendHello();
  void SendLogin();
  void SendMessage(const std::string& EMail, const std::string& Text);
  void SendAuthorizeRequest(const std::string& EMail, const std::string& Text);
  void SendTyping(const std::string& EMail);
  void Authorize(const std::string& EMail);
  void RemoveContact(const std::string& EMail, const std::string& Nick, Cardinal ContactID, Cardinal GroupID);

  static TStatusClient ToStatusClient(uint32_t Status);
  static TInvisStateClient ToInvisState(uint32_t Flags);

  // Read-only views for the application and tests.
  uint32_t Seq() const { return FSeq; }
  int32_t PingPeriod() const { return FPingPeriod; }
  const TIDManager& IDList() const { return FIDList; }
  const TPrintManager& PrintList() const { return FPrintList; }
  const TContactManager& ModifyContactList() const { return FModifyContactList; }
  platform::TimerWindow& Window() { return *FWindowHandle; }
  const std::shared_ptr<TClientSocket>& CurrentSocket() const { return FSocket; }

 private:
  friend struct KestrixDispatch;
  friend struct KestrixTestAccess;

  intptr_t WndProc(unsigned Msg, uintptr_t WParam, intptr_t LParam);
  void SendPing();
  void SendMessageRecv(const std::string& EMail, Cardinal MsgID);
  void RedirectorRead(TObject* Sender);
  void RedirectorError(TObject* Sender);
  void ReadPacket(TObject* Sender);
  void SessionDisconnected(TObject* Sender);
  void SessionError(TObject* Sender);

  // A request header for the current connection: its local address and server port.
  pworks::TPacketHeader NewHeader(uint32_t seq, uint32_t msgType) const;
  void Send(const pworks::TPacketHeader& header, const pworks::TPayload* payload);
  void Dispatch(const pworks::TPacketHeader& Header, std::span<const uint8_t> Payload);
  // Reports code 4 and ends the connection: its framing can no longer be trusted.
  void EndConnectionWithError();
  void RaiseError(uint8_t code);
  enum class Pull { Got, Nothing, Ended };
  Pull PullWaiting(int fd);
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
  void HandleMailboxStatus(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleNewMail(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleUserInfo(const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleAnketaInfo(const pworks::TPacketHeader& h, std::span<const uint8_t> p);

  std::unique_ptr<platform::TimerWindow> FWindowHandle;
  uint32_t FSeq = 0;
  TContactManager FModifyContactList;
  TPrintManager FPrintList;
  TIDManager FIDList;
  int32_t FPingPeriod = 0;
  std::shared_ptr<TClientSocket> FSocket;
  // Login request has gone out on the current connection: status changes may be sent.
  bool FLoginSent = false;
  // Bytes received on the current connection and not yet dispatched.
  std::vector<uint8_t> FInput;
  size_t FInputHead = 0;
  // Runs while a packet is incomplete; see ReadTimeout.
  std::unique_ptr<QTimer> FReadTimer;
  // Expires when destruction begins; worker notifications check it before reaching the component.
  std::shared_ptr<TKestrix*> FAlive;
  // Set while ReadPacket dispatches, so it can tell when a handler destroyed the component.
  bool* FDestroyed = nullptr;
};
