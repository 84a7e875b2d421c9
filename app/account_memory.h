// AccountMemory: what the desktop program remembers between starts. After each accepted login it
// writes the account (redirector, avatar host, e-mail, nick) to the config file, and puts the
// password in the keyring or takes it out, as the user last chose in the login dialog. A password
// that came from KESTRIX_PASSWORD or from the keyring is never stored again or removed.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "app/password_keyring.h"
#include "app/remembered_account.h"
#include "app/trusted_servers.h"

class AccountMemory {
 public:
  AccountMemory(QString file, PasswordKeyring& keyring);

  const RememberedAccount& remembered() const { return m_remembered; }
  // Whether the keyring holds a password for this address, as far as the last sign-in tells.
  bool passwordRemembered(const QString& mail) const;
  // Reads that password; nothing when the keyring has none or refuses.
  void recallPassword(const QString& mail, std::function<void(std::optional<QString>)> done);

  // The user's choice in the login dialog, for the sign-in that follows it.
  void chooseToRememberPassword(bool remember) { m_choice = remember; }

  const QString& file() const { return m_file; }
  // The encryption chosen in the settings dialog, kept at once.
  void chooseTls(TTlsSetting tls);

  // The TLS pins and "TLS given" of the session servers, kept in the same file.
  TrustedServers& trustedServers() { return m_trustedServers; }

  // The server accepted the login of this account.
  void signedIn(const RememberedAccount& account, const QString& password);

 private:
  QString m_file;
  PasswordKeyring& m_keyring;
  RememberedAccount m_remembered;
  std::optional<bool> m_choice;
  TrustedServers m_trustedServers;
};
