/*
 * Keeps one account in a group of an INI file and merges it into the startup settings. load and
 * save use the same keys, and fillGaps only fills what the settings still lack. An encryption that
 * was never chosen stays distinct from a chosen one throughout: it has no key in the file and no
 * value in tls.
 */
#include "app/remembered_account.h"

#include <QSettings>
#include <QStandardPaths>

#include "app/settings_keys.h"

namespace {

using namespace settingskeys;

// Indexed by the numeric value of TTlsSetting when saving and cast back from the index when
// loading, so the order must follow the enum's values.
const char* const kTlsNames[] = {"off", "preferred", "required"};

std::optional<TTlsSetting> tlsFromText(const QString& text) {
  for (int i = 0; i < 3; ++i)
    if (text == QLatin1String(kTlsNames[i])) return static_cast<TTlsSetting>(i);
  // Missing or unrecognised text counts as no choice.
  return std::nullopt;
}

}  // namespace

QString RememberedAccount::defaultFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Kestrix/kestrix.conf");
}

RememberedAccount RememberedAccount::load(const QString& file) {
  RememberedAccount account;
  QSettings settings(file, QSettings::IniFormat);
  // A missing file is no error to QSettings; the reads below then give empty strings and false.
  if (settings.status() != QSettings::NoError) return account;
  settings.beginGroup(kAccountGroup);
  account.redirector = settings.value(kRedirector).toString();
  account.avatarHost = settings.value(kAvatarHost).toString();
  account.mail = settings.value(kMail).toString();
  account.nick = settings.value(kNick).toString();
  account.passwordInKeyring = settings.value(kPasswordInKeyring, false).toBool();
  account.tls = tlsFromText(settings.value(kTls).toString());
  return account;
}

bool RememberedAccount::save(const QString& file) const {
  QSettings settings(file, QSettings::IniFormat);
  settings.beginGroup(kAccountGroup);
  settings.setValue(kRedirector, redirector);
  settings.setValue(kAvatarHost, avatarHost);
  settings.setValue(kMail, mail);
  settings.setValue(kNick, nick);
  settings.setValue(kPasswordInKeyring, passwordInKeyring);
  // Without the removal, a choice from an earlier save would come back at the next load.
  if (tls)
    settings.setValue(kTls, QLatin1String(kTlsNames[static_cast<int>(*tls)]));
  else
    settings.remove(kTls);
  settings.endGroup();
  settings.sync();
  return settings.status() == QSettings::NoError;
}

void RememberedAccount::fillGaps(startup::Settings& settings) const {
  if (!settings.hasRedirector && !redirector.isEmpty() &&
      startup::splitHostPort(redirector, 443, settings.redirectorHost, settings.redirectorPort))
    settings.hasRedirector = true;
  if (settings.avatarHost.isEmpty()) settings.avatarHost = avatarHost;
  // The comparison is exact, so an address differing only in letter case counts as another account
  // and gets no remembered nickname.
  const bool sameAccount = settings.mail.isEmpty() || settings.mail == mail;
  if (settings.mail.isEmpty()) settings.mail = mail;
  if (settings.nick.isEmpty() && sameAccount) settings.nick = nick;
  if (!settings.tlsChosen && tls) settings.tls = *tls;
}
