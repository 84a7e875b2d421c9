// The component's value types and event signatures: statuses, the search-result record and one
// std::function type per event shape. An event left empty is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tobject.h"

using platform::TComponent;
using platform::TObject;

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TStatusClient : uint8_t { OffLine, OnLine, Away, Invisible };
enum TInvisStateClient : uint8_t { clNormal, clInvisible, clVisible, clIgnore };

using Cardinal = uint32_t;

// A status with a type and texts (from protocol 1.14): Type is ASCII (STATUS_DND, status_chat,
// status_N, ...), Title and Description are a person's texts in the application's encoding.
struct TXStatus {
  std::string Type, Title, Description;
  bool operator==(const TXStatus&) const = default;
};

// Whether the session asks for TLS before its greeting, and what a refusal means (see TKestrix::Tls).
enum class TTlsSetting : uint8_t { Off, Preferred, Required };

// The server's certificate as a question to the user: SHA-256 of its DER form as lowercase hex,
// subject, issuer, validity (UTC), and why the system's store did not vouch for it.
struct TTlsCertificate {
  std::string Fingerprint, Subject, Issuer, NotBefore, NotAfter, Problem;
};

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
using TOnAuthorizeAck = std::function<void(TObject* Sender, std::string EMail)>;
using TOnStatusChange = std::function<void(TObject* Sender, std::string EMail, TStatusClient Status)>;
using TOnKeyRead = std::function<void(TObject* Sender, std::string Key, std::string Value)>;
// Why a user's message did not go out: refused at the send queue's bound, dropped when the session
// ended (or its connection failed) before it left or before its delivery status came, or the session was not signed in:
// sent while not connected, or held for a sign-in that never came.
enum class TSendFailure { QueueFull, SessionEnded, NotSignedIn };
enum class TSessionPhase { Offline, Connecting, Greeting, LoggingIn, SignedIn, Closing };
using TOnSendFailed =
    std::function<void(TObject* Sender, Cardinal MsgID, const std::string& EMail, TSendFailure Reason)>;
using TOnMailBoxStatusNew = std::function<void(TObject* Sender, Cardinal MsgNum, std::string MailSender,
                                               std::string Subject, Cardinal TimeStamp)>;

// The 15 values of one search-result record, in their fixed order.
struct TUserRecord {
  std::string User, Domain, Nickname, FistName, LastName, Sex, Birth_Day, IDCity, Location, Zodiac, BirthMonth,
      BirthDay, IDCountry, Phone, mrim_Status;
};
using TOnTlsEvent = std::function<void(TObject* Sender, std::string Version, std::string Cipher)>;
// Trust starts false; a handler sets it to go on with a certificate nobody vouched for.
using TOnTlsCertificate = std::function<void(TObject* Sender, const TTlsCertificate& Certificate, bool& Trust)>;
// A whole search result: its status (0 none, 1 found, 2 error, 3 too many searches), the field
// names, and each row's values in the order of the names.
using TOnSearchResult = std::function<void(TObject* Sender, Cardinal Status, const std::vector<std::string>& FieldNames,
                                           const std::vector<std::vector<std::string>>& Rows)>;
using TOnUserFound = std::function<void(TObject* Sender, Cardinal Status, Cardinal FieldNum, Cardinal MaxRows,
                                        Cardinal ServerTime, const TUserRecord& Record)>;
