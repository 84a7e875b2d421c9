/*
 * Turns the component's connection events into pin handling, a trust question and the texts shown
 * about encryption. Each attempt begins in connectionStarting(), which fixes m_server, clears what
 * the last attempt left and hands the component its pin. The later handlers look up, store and
 * name the server by that m_server, so they depend on it having run first. The changed() signal
 * tells listeners to read summary() and details() again.
 */
#include "app/tls_trust.h"

#include "app/trust_dialog.h"
#include "protocol/cp1251.h"

namespace {

// The component's reason for a certificate that is not the pinned one.
const char kChangedCertificate[] = "сертификат сервера изменился";

// "TLSv1.3" as people write it: "TLS 1.3".
QString versionText(const QString& version) {
  QString text = version;
  if (text.startsWith(QLatin1String("TLSv"))) text = QStringLiteral("TLS ") + text.mid(4);
  return text;
}

}  // namespace

TlsTrust::TlsTrust(TKestrix& kestrix, startup::KestrixSignals& events, Dialogs& dialogs, QWidget* window,
                   QString commandLinePin)
    : m_kestrix(kestrix), m_dialogs(dialogs), m_window(window), m_commandLinePin(std::move(commandLinePin)) {
  connect(&events, &startup::KestrixSignals::connectionStarting, this, [this] { connectionStarting(); });
  connect(&events, &startup::KestrixSignals::tlsStarted, this, &TlsTrust::started);
  connect(&events, &startup::KestrixSignals::tlsRefused, this, &TlsTrust::refused);
  connect(&events, &startup::KestrixSignals::connected, this, [this] {
    m_open = true;
    emit changed();
  });
  connect(&events, &startup::KestrixSignals::disconnected, this, [this] {
    m_open = false;
    m_version.clear();
    m_cipher.clear();
    emit changed();
  });
  // The answer goes back through the reference, so the question has to be settled before this
  // handler returns.
  m_kestrix.OnTlsCertificate = [this](TObject*, const TTlsCertificate& certificate, bool& trust) {
    trust = askTrust(certificate);
  };
}

// The handler captures this object, and the component is held by reference and may live longer, so
// the handler is taken away here.
TlsTrust::~TlsTrust() { m_kestrix.OnTlsCertificate = nullptr; }

QString TlsTrust::currentServer() const {
  return protocol::fromWire(m_kestrix.Host) + QLatin1Char(':') + QString::number(m_kestrix.Port);
}

void TlsTrust::connectionStarting() {
  m_server = currentServer();
  m_declined = false;
  m_lastingRefusal.clear();
  m_open = false;
  m_version.clear();
  m_cipher.clear();
  const TrustedServer known = m_servers->find(m_server);
  // The stored entry is still looked up when the command line gives a pin, because tlsGiven below
  // comes from it in both cases.
  const QString pin = m_commandLinePin.isEmpty() ? known.pin : m_commandLinePin;
  m_kestrix.TlsPin = pin.toStdString();
  m_kestrix.TlsExpected = known.tlsGiven;
  m_pinned = !pin.isEmpty();
  emit changed();
}

bool TlsTrust::askTrust(const TTlsCertificate& certificate) {
  TrustDialog dialog(m_server, certificate, m_window);
  const bool trusted = m_dialogs.showModal(&dialog) == QDialog::Accepted;
  // Kept for refused(), which has to tell the user's own no from other reasons for a refusal.
  m_declined = !trusted;
  return trusted;
}

void TlsTrust::started(const QString& version, const QString& cipher) {
  m_version = version;
  m_cipher = cipher;
  m_vouchedBySystem = m_kestrix.TlsVouchedBySystem();
  // The stored entry is changed rather than built anew, so a pin saved earlier survives when the
  // condition below does not hold.
  TrustedServer trust = m_servers->find(m_server);
  trust.tlsGiven = true;
  // A certificate the system vouches for needs no pin; the command line's pin is not this server's own.
  if (!m_vouchedBySystem && m_commandLinePin.isEmpty()) trust.pin = QString::fromStdString(m_kestrix.TlsPin);
  m_servers->remember(m_server, trust);
  emit changed();
}

void TlsTrust::refused(const QString& reason) {
  // Checked before the reason text: after the user's no, this message applies whatever reason the
  // component gives.
  if (m_declined) {
    m_lastingRefusal =
        tr("Сертификат сервера %1 не принят: соединения нет. Чтобы попробовать снова, выберите статус в меню «Статус».")
            .arg(m_server);
    return;
  }
  // The reason is matched as exact text, so the constant must stay equal to the component's
  // wording. Other reasons leave the refusal empty, as connectionStarting() set it.
  if (m_pinned && reason == QString::fromUtf8(kChangedCertificate)) {
    m_lastingRefusal =
        tr("Сертификат сервера %1 изменился: это не тот сервер, которому вы доверяли, или его сертификат заменили. "
           "Соединение прервано. Если замена ожидалась, забудьте сохранённые сертификаты в настройках и подключитесь "
           "снова.")
            .arg(m_server);
  }
}

QString TlsTrust::summary() const {
  // The version can be known before the session is open; until connected arrives the summary stays
  // empty.
  if (!m_open) return QString();
  return encrypted() ? tr("Зашифровано (%1)").arg(versionText(m_version)) : tr("Без шифрования");
}

QString TlsTrust::details() const {
  if (!encrypted() || !m_open) return summary();
  const QString vouched = m_vouchedBySystem ? tr("Сертификат подтверждён хранилищем сертификатов системы")
                                            : tr("Сертификат принят по сохранённому отпечатку SHA-256");
  return summary() + QLatin1Char('\n') + tr("Шифр: %1").arg(m_cipher) + QLatin1Char('\n') + vouched;
}
