// MRIM protocol constants (1.13, and what 1.14 to 1.16 add): packet types, message flags, contact
// flags, statuses and status types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrim {

inline constexpr uint32_t CS_MAGIC = 0xDEADBEEF;
inline constexpr uint32_t PROTO_VERSION = 0x0001000D;
inline constexpr uint32_t HEADER_SIZE = 44;
// Later revisions of the protocol, as the header's version field carries them.
inline constexpr uint32_t PROTO_VERSION_1_14 = 0x0001000E;
inline constexpr uint32_t PROTO_VERSION_1_15 = 0x0001000F;
inline constexpr uint32_t PROTO_VERSION_1_16 = 0x00010010;

// The minor revision of a header's version (13 for 1.13).
inline constexpr uint32_t MinorVersion(uint32_t version) { return version & 0xFFFF; }

inline constexpr uint32_t MRIM_CS_HELLO = 0x1001;
inline constexpr uint32_t MRIM_CS_HELLO_ACK = 0x1002;
inline constexpr uint32_t MRIM_CS_LOGIN_ACK = 0x1004;
inline constexpr uint32_t MRIM_CS_LOGIN_REJ = 0x1005;
inline constexpr uint32_t MRIM_CS_PING = 0x1006;
inline constexpr uint32_t MRIM_CS_MESSAGE = 0x1008;
inline constexpr uint32_t MRIM_CS_MESSAGE_ACK = 0x1009;
inline constexpr uint32_t MRIM_CS_USER_STATUS = 0x100F;
inline constexpr uint32_t MRIM_CS_MESSAGE_RECV = 0x1011;
inline constexpr uint32_t MRIM_CS_MESSAGE_STATUS = 0x1012;
inline constexpr uint32_t MRIM_CS_LOGOUT = 0x1013;
inline constexpr uint32_t MRIM_CS_CONNECTION_PARAMS = 0x1014;
inline constexpr uint32_t MRIM_CS_USER_INFO = 0x1015;
inline constexpr uint32_t MRIM_CS_ADD_CONTACT = 0x1019;
inline constexpr uint32_t MRIM_CS_ADD_CONTACT_ACK = 0x101A;
inline constexpr uint32_t MRIM_CS_MODIFY_CONTACT = 0x101B;
inline constexpr uint32_t MRIM_CS_MODIFY_CONTACT_ACK = 0x101C;
inline constexpr uint32_t MRIM_CS_OFFLINE_MESSAGE_ACK = 0x101D;
inline constexpr uint32_t MRIM_CS_DELETE_OFFLINE_MESSAGE = 0x101E;
inline constexpr uint32_t MRIM_CS_AUTHORIZE = 0x1020;
inline constexpr uint32_t MRIM_CS_AUTHORIZE_ACK = 0x1021;
inline constexpr uint32_t MRIM_CS_CHANGE_STATUS = 0x1022;
inline constexpr uint32_t MRIM_CS_ANKETA_INFO = 0x1028;
inline constexpr uint32_t MRIM_CS_WP_REQUEST = 0x1029;
// Keys of MRIM_CS_WP_REQUEST; the online-only key takes an empty value.
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_USER = 0;
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_DOMAIN = 1;
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_NICKNAME = 2;
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_FIRSTNAME = 3;
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_LASTNAME = 4;
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_SEX = 5;
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_DATE1 = 7;  // least age
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_DATE2 = 8;  // greatest age
inline constexpr uint32_t MRIM_CS_WP_REQUEST_PARAM_ONLINE = 9;
// Status of MRIM_CS_ANKETA_INFO.
inline constexpr uint32_t MRIM_ANKETA_INFO_STATUS_NOUSER = 0;
inline constexpr uint32_t MRIM_ANKETA_INFO_STATUS_OK = 1;
inline constexpr uint32_t MRIM_ANKETA_INFO_STATUS_DBERR = 2;
inline constexpr uint32_t MRIM_ANKETA_INFO_STATUS_RATELIMERR = 3;
inline constexpr uint32_t MRIM_CS_MAILBOX_STATUS = 0x1033;
inline constexpr uint32_t MRIM_CS_CONTACT_LIST2 = 0x1037;
inline constexpr uint32_t MRIM_CS_LOGIN2 = 0x1038;
inline constexpr uint32_t MRIM_CS_NEW_MAIL = 0x1048;
// Asked for before the greeting; the answer copies the request's header. After MRIM_CS_SSL_OK the
// session runs inside TLS on the same connection, after MRIM_CS_SSL_FAILURE in the clear.
inline constexpr uint32_t MRIM_CS_SSL = 0x1086;
inline constexpr uint32_t MRIM_CS_SSL_OK = 0x1087;
inline constexpr uint32_t MRIM_CS_SSL_FAILURE = 0x1088;

inline constexpr uint32_t MESSAGE_FLAG_OFFLINE = 0x1;
inline constexpr uint32_t MESSAGE_FLAG_NORECV = 0x4;
inline constexpr uint32_t MESSAGE_FLAG_AUTHORIZE = 0x8;
inline constexpr uint32_t MESSAGE_FLAG_SYSTEM = 0x40;
inline constexpr uint32_t MESSAGE_FLAG_NOTIFY = 0x400;

inline constexpr uint32_t CONTACT_FLAG_REMOVED = 0x1;
inline constexpr uint32_t CONTACT_FLAG_GROUP = 0x2;
inline constexpr uint32_t CONTACT_FLAG_INVISIBLE = 0x4;
inline constexpr uint32_t CONTACT_FLAG_VISIBLE = 0x8;
inline constexpr uint32_t CONTACT_FLAG_IGNORE = 0x10;

// Server flags of a contact-list entry: this contact has not authorized the user yet.
inline constexpr uint32_t CONTACT_INTFLAG_NOT_AUTHORIZED = 0x1;
// The n-th contact of a contact list has index CONTACT_INDEX_BASE + n: the indexes below are the
// groups' (at most MAX_GROUPS of them).
inline constexpr uint32_t MAX_GROUPS = 20;
inline constexpr uint32_t CONTACT_INDEX_BASE = MAX_GROUPS;

// Status of ADD_CONTACT_ACK and MODIFY_CONTACT_ACK.
inline constexpr uint32_t CONTACT_OPER_SUCCESS = 0;
inline constexpr uint32_t CONTACT_OPER_ERROR = 1;
inline constexpr uint32_t CONTACT_OPER_INTERR = 2;
inline constexpr uint32_t CONTACT_OPER_NO_SUCH_USER = 3;
inline constexpr uint32_t CONTACT_OPER_INVALID_INFO = 4;
inline constexpr uint32_t CONTACT_OPER_USER_EXISTS = 5;
inline constexpr uint32_t CONTACT_OPER_GROUP_LIMIT = 6;

inline constexpr uint32_t STATUS_OFFLINE = 0x0;
inline constexpr uint32_t STATUS_ONLINE = 0x1;
inline constexpr uint32_t STATUS_AWAY = 0x2;
inline constexpr uint32_t STATUS_FLAG_INVISIBLE = 0x80000000;
// What the user's own invisible status is sent as: servers hide exactly this value and pass any
// other on to contacts as it is. 0x80000003 from others still reads as invisible.
inline constexpr uint32_t STATUS_INVISIBLE_OWN = STATUS_FLAG_INVISIBLE | STATUS_ONLINE;
// From 1.14: a status whose meaning is its type (do not disturb, the numbered ones), and invisible.
inline constexpr uint32_t STATUS_OTHER = 0x4;
inline constexpr uint32_t STATUS_INVISIBLE_TYPED = STATUS_FLAG_INVISIBLE | 0x1;

// Status types (ASCII, from 1.14); numbered ones are "status_" and a number.
inline constexpr char STATUS_TYPE_ONLINE[] = "STATUS_ONLINE";
inline constexpr char STATUS_TYPE_AWAY[] = "STATUS_AWAY";
inline constexpr char STATUS_TYPE_DND[] = "STATUS_DND";
inline constexpr char STATUS_TYPE_CHAT[] = "status_chat";
inline constexpr char STATUS_TYPE_INVISIBLE[] = "STATUS_INVISIBLE";
// Longest status title and description servers keep, in UTF-16 code units.
inline constexpr size_t STATUS_TITLE_MAX = 32;
inline constexpr size_t STATUS_DESCRIPTION_MAX = 128;

// Feature mask of the login and status change (from 1.14).
inline constexpr uint32_t FEATURE_FLAG_RTF_MESSAGE = 0x001;
inline constexpr uint32_t FEATURE_FLAG_BASE_SMILES = 0x002;

// Largest payload accepted from a peer; a header announcing more means the stream cannot be trusted.
inline constexpr uint32_t MAX_PAYLOAD_LENGTH = 8u * 1024u * 1024u;

}  // namespace mrim
