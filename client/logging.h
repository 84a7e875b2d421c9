// The logging categories. Every line is off by default: QT_LOGGING_RULES="kestrix.*=true" or the
// programs' --verbose turns them on. A line never holds a password or the text of a message.
//   kestrix.session  connect targets and their failures, each error code with its cause, reconnects
//   kestrix.read     packets dropped, framing lost, stalls; "<- TYPE seq N len L" for each packet in
//   kestrix.send     sends that ended the connection, packets the paced queue refused, messages that
//                    did not go out; "-> TYPE seq N len L" for each packet out
// Failures are warnings, decisions information, drops and the packet trace debug lines.
//   kestrix.avatar   avatar downloads that failed
//   kestrix.startup  the redirector probe and the start-up line
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <cstdint>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcRead)
Q_DECLARE_LOGGING_CATEGORY(lcSend)
Q_DECLARE_LOGGING_CATEGORY(lcAvatar)
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace client {

// What --verbose does: every kestrix.* category on, to standard error.
void EnableVerboseLogging();

// The protocol's name of a packet type ("MRIM_CS_HELLO"), or its number in hexadecimal.
QByteArray PacketTypeName(uint32_t msgType);

}  // namespace client

// Bytes from the wire for a log line: QDebug quotes them and escapes what is not printable.
inline QByteArray LogBytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }
