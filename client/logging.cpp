#include "client/logging.h"

// Lines are written with qCInfo; a threshold of warnings keeps them off until a rule turns them on.
Q_LOGGING_CATEGORY(lcSession, "kestrix.session", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRead, "kestrix.read", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSend, "kestrix.send", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAvatar, "kestrix.avatar", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStartup, "kestrix.startup", QtWarningMsg)

namespace client {

void EnableVerboseLogging() { QLoggingCategory::setFilterRules(QStringLiteral("kestrix.*=true")); }

}  // namespace client
