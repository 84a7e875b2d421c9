// TlsTrust: the window's side of encrypted sessions. Before each connection it gives the component
// the pin and the "TLS given before" of the server it connects to (a pin from the command line
// wins for every server); a certificate nobody vouches for is shown in a TrustDialog, and trusting
// it pins it for that server; a session that became encrypted is remembered, so a later refusal is
// a downgrade the component refuses. A changed certificate, or one the user did not trust, is never
// trusted behind the user's back: lastingRefusal() says what happened, for the error that follows.
#pragma once

#include <QObject>
#include <QString>

#include "app/app_services.h"
#include "app/trusted_servers.h"
#include "client/client.h"
#include "startup/kestrix_signals.h"

class QWidget;

class TlsTrust : public QObject {
  Q_OBJECT

 public:
  TlsTrust(TKestrix& kestrix, startup::KestrixSignals& events, Dialogs& dialogs, QWidget* window,
           QString commandLinePin);
  ~TlsTrust() override;

  // Where pins are kept; without one they last as long as the window.
  void useServers(TrustedServers* servers) { m_servers = servers ? servers : &m_ownServers; }
  TrustedServers& servers() const { return *m_servers; }

  // The session's encryption for the status bar: empty while no session is open.
  bool encrypted() const { return !m_version.isEmpty(); }
  // "Зашифровано (TLS 1.3)" or "Без шифрования"; empty without a session.
  QString summary() const;
  // The summary with the cipher and who vouched for the certificate.
  QString details() const;
  // Set when the connection under way ended because its certificate changed or was not trusted:
  // what the user should know; no retry can help until the user acts. Empty otherwise.
  QString lastingRefusal() const { return m_lastingRefusal; }

 signals:
  void changed();

 private:
  QString currentServer() const;
  void connectionStarting();
  bool askTrust(const TTlsCertificate& certificate);
  void started(const QString& version, const QString& cipher);
  void refused(const QString& reason);

  TKestrix& m_kestrix;
  Dialogs& m_dialogs;
  QWidget* m_window;
  const QString m_commandLinePin;
  TrustedServers m_ownServers;
  TrustedServers* m_servers = &m_ownServers;
  QString m_server;  // the server of the connection under way
  bool m_open = false;
  bool m_declined = false;
  bool m_pinned = false;  // the connection went out with a pin
  QString m_version, m_cipher;
  bool m_vouchedBySystem = false;
  QString m_lastingRefusal;
};
