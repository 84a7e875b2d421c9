// The keys of kestrix.conf: the account of the last sign-in, in its own group, and the preferences
// of Файл → Настройки.
#pragma once

#include <QString>

namespace settingskeys {

inline const QString kAccountGroup = QStringLiteral("Account");
inline const QString kRedirector = QStringLiteral("redirector");
inline const QString kAvatarHost = QStringLiteral("avatar-host");
inline const QString kMail = QStringLiteral("mail");
inline const QString kNick = QStringLiteral("nick");
inline const QString kPasswordInKeyring = QStringLiteral("password-in-keyring");
inline const QString kTls = QStringLiteral("tls");

inline const QString kSounds = QStringLiteral("window/sounds");
inline const QString kNotifications = QStringLiteral("window/notifications");
inline const QString kTypingTimeout = QStringLiteral("window/typingTimeout");
inline const QString kHistory = QStringLiteral("window/history");
inline const QString kStartSignedIn = QStringLiteral("window/startSignedIn");
inline const QString kCloseToTray = QStringLiteral("window/closeToTray");
inline const QString kAutoGrant = QStringLiteral("contacts/autoGrantAuthorization");

}  // namespace settingskeys
