#include "app/account_memory.h"

AccountMemory::AccountMemory(QString file, PasswordKeyring& keyring)
    : FFile(std::move(file)), FKeyring(keyring), FRemembered(RememberedAccount::load(FFile)) {}

bool AccountMemory::passwordRemembered(const QString& mail) const {
  return FRemembered.passwordInKeyring && !mail.isEmpty() && FRemembered.mail == mail;
}

void AccountMemory::recallPassword(const QString& mail, std::function<void(std::optional<QString>)> done) {
  FKeyring.read(mail, std::move(done));
}

void AccountMemory::signedIn(const RememberedAccount& account, const QString& password) {
  const bool wasInKeyring = passwordRemembered(account.mail);
  RememberedAccount next = account;
  next.passwordInKeyring = wasInKeyring;
  if (FChoice && *FChoice && !password.isEmpty()) {
    next.passwordInKeyring = true;
    FKeyring.store(account.mail, password, [this, mail = account.mail](bool ok, const QString&) {
      // The file only claims what the keyring took.
      if (!ok && FRemembered.mail == mail && FRemembered.passwordInKeyring) {
        FRemembered.passwordInKeyring = false;
        FRemembered.save(FFile);
      }
    });
  } else if (FChoice && !*FChoice) {
    next.passwordInKeyring = false;
    if (wasInKeyring) FKeyring.forget(account.mail);
  }
  FChoice.reset();
  FRemembered = next;
  FRemembered.save(FFile);
}
