#include "app/account_memory.h"

AccountMemory::AccountMemory(QString file, PasswordKeyring& keyring)
    : m_fFile(std::move(file)), m_fKeyring(keyring), m_fRemembered(RememberedAccount::load(m_fFile)) {}

bool AccountMemory::passwordRemembered(const QString& mail) const {
  return m_fRemembered.passwordInKeyring && !mail.isEmpty() && m_fRemembered.mail == mail;
}

void AccountMemory::recallPassword(const QString& mail, std::function<void(std::optional<QString>)> done) {
  m_fKeyring.read(mail, std::move(done));
}

void AccountMemory::signedIn(const RememberedAccount& account, const QString& password) {
  const bool wasInKeyring = passwordRemembered(account.mail);
  RememberedAccount next = account;
  next.passwordInKeyring = wasInKeyring;
  if (m_fChoice && *m_fChoice && !password.isEmpty()) {
    next.passwordInKeyring = true;
    m_fKeyring.store(account.mail, password, [this, mail = account.mail](bool ok, const QString&) {
      // The file only claims what the keyring took.
      if (!ok && m_fRemembered.mail == mail && m_fRemembered.passwordInKeyring) {
        m_fRemembered.passwordInKeyring = false;
        m_fRemembered.save(m_fFile);
      }
    });
  } else if (m_fChoice && !*m_fChoice) {
    next.passwordInKeyring = false;
    if (wasInKeyring) m_fKeyring.forget(account.mail);
  }
  m_fChoice.reset();
  m_fRemembered = next;
  m_fRemembered.save(m_fFile);
}
