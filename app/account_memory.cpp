/*
 * Keeps the remembered account in step with the config file and the keyring. The login dialog's
 * choice waits in m_choice until signedIn uses it up, then the account is saved.
 */
#include "app/account_memory.h"

AccountMemory::AccountMemory(QString file, PasswordKeyring& keyring)
    : m_file(std::move(file)),
      m_keyring(keyring),
      m_remembered(RememberedAccount::load(m_file)),
      m_trustedServers(m_file) {}

bool AccountMemory::passwordRemembered(const QString& mail) const {
  return m_remembered.passwordInKeyring && !mail.isEmpty() && m_remembered.mail == mail;
}

void AccountMemory::recallPassword(const QString& mail, std::function<void(std::optional<QString>)> done) {
  m_keyring.read(mail, std::move(done));
}

void AccountMemory::signedIn(const RememberedAccount& account, const QString& password) {
  // Read before m_remembered is replaced, since the answer depends on the previous account.
  const bool wasInKeyring = passwordRemembered(account.mail);
  RememberedAccount next = account;
  next.passwordInKeyring = wasInKeyring;
  if (m_choice && *m_choice && !password.isEmpty()) {
    next.passwordInKeyring = true;
    // The address is captured by value so that a late failure cannot clear the flag of another
    // account.
    m_keyring.store(account.mail, password, [this, mail = account.mail](bool ok, const QString&) {
      // The file only claims what the keyring took.
      if (!ok && m_remembered.mail == mail && m_remembered.passwordInKeyring) {
        m_remembered.passwordInKeyring = false;
        m_remembered.save(m_file);
      }
    });
  } else if (m_choice && !*m_choice) {
    next.passwordInKeyring = false;
    if (wasInKeyring) m_keyring.forget(account.mail);
  }
  // The choice counts for one sign-in; without a new one, the next keeps the flag as it was.
  m_choice.reset();
  m_remembered = next;
  m_remembered.save(m_file);
}

void AccountMemory::chooseTls(TTlsSetting tls) {
  m_remembered.tls = tls;
  m_remembered.save(m_file);
}
