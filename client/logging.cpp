/*
 * Defines the log categories with their starting threshold, a switch that turns them all on, and
 * the packet names used in log lines. A packet type is first looked up in a fixed table, and a
 * type the table lacks is written as a number, so a log line has something to show for an unknown
 * packet too.
 */
#include "client/logging.h"

#include "protocol/mrim.h"

// Lines are written with qCWarning (a failure), qCInfo (a decision) or qCDebug (a drop, the packet
// trace); a threshold of critical keeps every one of them off until a rule turns them on, so the
// programs' own output stays as it is.
Q_LOGGING_CATEGORY(lcSession, "kestrix.session", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcRead, "kestrix.read", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSend, "kestrix.send", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcAvatar, "kestrix.avatar", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcStartup, "kestrix.startup", QtCriticalMsg)

namespace client {

// The wildcard covers the five categories by their shared prefix, so a new category needs that
// prefix to be switched on here. The rule names no message type and so enables debug, information
// and warning lines alike. Qt applies the QT_LOGGING_RULES environment variable after these rules,
// so a setting there wins.
void EnableVerboseLogging() { QLoggingCategory::setFilterRules(QStringLiteral("kestrix.*=true")); }

namespace {
// The names are string literals, so the pointer stays valid for the whole run. A null result tells
// PacketTypeName to fall back to the number. The constants must differ in value, since duplicate
// case labels do not compile.
const char* knownTypeName(uint32_t msgType) {
  switch (msgType) {
    case mrim::MRIM_CS_HELLO: return "MRIM_CS_HELLO";
    case mrim::MRIM_CS_HELLO_ACK: return "MRIM_CS_HELLO_ACK";
    case mrim::MRIM_CS_LOGIN_ACK: return "MRIM_CS_LOGIN_ACK";
    case mrim::MRIM_CS_LOGIN_REJ: return "MRIM_CS_LOGIN_REJ";
    case mrim::MRIM_CS_PING: return "MRIM_CS_PING";
    case mrim::MRIM_CS_MESSAGE: return "MRIM_CS_MESSAGE";
    case mrim::MRIM_CS_MESSAGE_ACK: return "MRIM_CS_MESSAGE_ACK";
    case mrim::MRIM_CS_USER_STATUS: return "MRIM_CS_USER_STATUS";
    case mrim::MRIM_CS_MESSAGE_RECV: return "MRIM_CS_MESSAGE_RECV";
    case mrim::MRIM_CS_MESSAGE_STATUS: return "MRIM_CS_MESSAGE_STATUS";
    case mrim::MRIM_CS_LOGOUT: return "MRIM_CS_LOGOUT";
    case mrim::MRIM_CS_CONNECTION_PARAMS: return "MRIM_CS_CONNECTION_PARAMS";
    case mrim::MRIM_CS_USER_INFO: return "MRIM_CS_USER_INFO";
    case mrim::MRIM_CS_ADD_CONTACT: return "MRIM_CS_ADD_CONTACT";
    case mrim::MRIM_CS_ADD_CONTACT_ACK: return "MRIM_CS_ADD_CONTACT_ACK";
    case mrim::MRIM_CS_MODIFY_CONTACT: return "MRIM_CS_MODIFY_CONTACT";
    case mrim::MRIM_CS_MODIFY_CONTACT_ACK: return "MRIM_CS_MODIFY_CONTACT_ACK";
    case mrim::MRIM_CS_OFFLINE_MESSAGE_ACK: return "MRIM_CS_OFFLINE_MESSAGE_ACK";
    case mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE: return "MRIM_CS_DELETE_OFFLINE_MESSAGE";
    case mrim::MRIM_CS_AUTHORIZE: return "MRIM_CS_AUTHORIZE";
    case mrim::MRIM_CS_AUTHORIZE_ACK: return "MRIM_CS_AUTHORIZE_ACK";
    case mrim::MRIM_CS_CHANGE_STATUS: return "MRIM_CS_CHANGE_STATUS";
    case mrim::MRIM_CS_ANKETA_INFO: return "MRIM_CS_ANKETA_INFO";
    case mrim::MRIM_CS_WP_REQUEST: return "MRIM_CS_WP_REQUEST";
    case mrim::MRIM_CS_MAILBOX_STATUS: return "MRIM_CS_MAILBOX_STATUS";
    case mrim::MRIM_CS_CONTACT_LIST2: return "MRIM_CS_CONTACT_LIST2";
    case mrim::MRIM_CS_LOGIN2: return "MRIM_CS_LOGIN2";
    case mrim::MRIM_CS_NEW_MAIL: return "MRIM_CS_NEW_MAIL";
    default: return nullptr;
  }
}
}  // namespace

// The result owns its bytes. The hexadecimal form is lower case without padding: an unlisted type
// of 43981 gives "0xabcd".
QByteArray PacketTypeName(uint32_t msgType) {
  if (const char* name = knownTypeName(msgType)) return QByteArray(name);
  return QByteArray("0x") + QByteArray::number(msgType, 16);
}

}  // namespace client
