// The account of the last sign-in that succeeded, kept in the user's config folder
// (~/.config/Kestrix/kestrix.conf): the redirector, the avatar host, the e-mail address, the nickname
// whether its password was put in the keyring, and the encryption chosen for it. The password itself is never written
// here.
#pragma once

#include <QString>
#include <optional>

#include "startup/settings.h"

struct RememberedAccount {
  QString redirector;  // "HOST:PORT"
  QString avatarHost;  // "HOST[:PORT]"
  QString mail;
  QString nick;
  bool passwordInKeyring = false;
  // The encryption chosen in the login dialog; nothing chosen yet: the program's default.
  std::optional<TTlsSetting> tls;

  // The file in the XDG config folder.
  static QString defaultFile();
  // Nothing remembered when the file is missing or unreadable.
  static RememberedAccount load(const QString& file);
  // false when the file could not be written.
  bool save(const QString& file) const;

  // Fills what the command line and the --settings file left unset. The nickname belongs to the
  // remembered account, so it is only taken when the e-mail address is that account's. A --tls
  // option wins over the remembered encryption.
  void fillGaps(startup::Settings& settings) const;
};
