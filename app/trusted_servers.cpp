/*
 * Keeps what is known of each server in an INI file or, when the file name is empty, in a hash
 * that lives as long as the object. With a file, every call opens its own QSettings, so nothing is
 * cached between calls. Reading and writing rely on one layout: an outer group, and in it one
 * group per encoded server name.
 */
#include "app/trusted_servers.h"

#include <QSettings>
#include <QUrl>

namespace {

const QString kGroup = QStringLiteral("TrustedServers");
const QString kTlsGiven = QStringLiteral("tls-given");
const QString kPin = QStringLiteral("tls-pin");

// Percent-encoded, so that '/' or '\' from the network cannot open groups of their own.
QString keyOf(const QString& server) { return QString::fromLatin1(QUrl::toPercentEncoding(server).replace('%', '_')); }

}  // namespace

TrustedServers::TrustedServers(QString file) : m_file(std::move(file)) {}

// A server never remembered gives the default record, no TLS and an empty pin, in both modes.
TrustedServer TrustedServers::find(const QString& server) const {
  if (m_file.isEmpty()) return m_inMemory.value(server);
  QSettings settings(m_file, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  settings.beginGroup(keyOf(server));
  TrustedServer trust;
  trust.tlsGiven = settings.value(kTlsGiven, false).toBool();
  trust.pin = settings.value(kPin).toString();
  return trust;
}

void TrustedServers::remember(const QString& server, const TrustedServer& trust) {
  if (m_file.isEmpty()) {
    m_inMemory.insert(server, trust);
    return;
  }
  QSettings settings(m_file, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  settings.beginGroup(keyOf(server));
  settings.setValue(kTlsGiven, trust.tlsGiven);
  // Removing the key matters when the server had a pin before: otherwise the old one would outlive
  // the new record.
  if (trust.pin.isEmpty())
    settings.remove(kPin);
  else
    settings.setValue(kPin, trust.pin);
}

void TrustedServers::forgetAll() {
  m_inMemory.clear();
  if (m_file.isEmpty()) return;
  QSettings settings(m_file, QSettings::IniFormat);
  settings.remove(kGroup);
}

// remember writes the TLS flag even when it is false, so each remembered server has a child group
// to be found here.
bool TrustedServers::isEmpty() const {
  if (m_file.isEmpty()) return m_inMemory.isEmpty();
  QSettings settings(m_file, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  return settings.childGroups().isEmpty();
}
