#include "client/logging.h"

// Lines are written with qCWarning (a failure), qCInfo (a decision) or qCDebug (a drop, the packet
// trace); a threshold of critical keeps every one of them off until a rule turns them on, so the
// programs' own output stays as it is.
Q_LOGGING_CATEGORY(lcSession, "kestrix.session", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcRead, "kestrix.read", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSend, "kestrix.send", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcAvatar, "kestrix.avatar", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcStartup, "kestrix.startup", QtCriticalMsg)

namespace client {

void EnableVerboseLogging() { QLoggingCategory::setFilterRules(QStringLiteral("kestrix.*=true")); }

}  // namespace client
