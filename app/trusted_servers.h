// TrustedServers: what the desktop program remembers of each session server's TLS, beside the
// remembered account: whether the server has given TLS (a later refusal is then a downgrade) and
// the SHA-256 pin of a certificate the user trusted. A pin is a public fingerprint, not a secret.
// Servers are named "HOST:PORT" as the redirector gave them; the name is encoded before it becomes
// a settings key, so no received byte shapes the file's layout.
#pragma once

#include <QHash>
#include <QString>

struct TrustedServer {
  bool tlsGiven = false;
  QString pin;  // lowercase hex; empty: the system's store vouched, or nothing was trusted
  bool operator==(const TrustedServer&) const = default;
};

class TrustedServers {
 public:
  // An empty file keeps everything in memory only.
  explicit TrustedServers(QString file = QString());

  TrustedServer find(const QString& server) const;
  void remember(const QString& server, const TrustedServer& trust);
  // Every pin and every "TLS given" goes: the next certificate nobody vouches for is asked about again.
  void forgetAll();
  bool isEmpty() const;

 private:
  QString m_file;
  // Used when there is no file.
  QHash<QString, TrustedServer> m_inMemory;
};
