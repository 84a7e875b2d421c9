/*
 * Turns parsed settings into a running session. The settings are copied into the component and the
 * probe, the probe asks the redirector for one line, and that line may replace the host and port
 * before the host request and the status go out. The functions keep nothing of their own and work
 * on the objects passed in, so applySettings and configureProbe have to come before runStartup,
 * which uses Host, Port and the probe's address as they then stand.
 */
#include "startup/startup.h"

#include "client/logging.h"
#include "platform/str_to_int.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"

namespace startup {

using protocol::fromWire;
using protocol::toWire;

void applySettings(TKestrix& kestrix, const Settings& settings) {
  kestrix.Host = toWire(settings.redirectorHost);
  kestrix.Port = settings.redirectorPort;
  // The configured address goes into both pairs; applyRedirectorLine later changes Host and Port
  // only, so MRIMHost and MRIMPort still hold it.
  kestrix.MRIMHost = toWire(settings.redirectorHost);
  kestrix.MRIMPort = settings.redirectorPort;
  kestrix.Caption = toWire(settings.nick);
  kestrix.Mail = toWire(settings.mail);
  kestrix.PassWord = settings.password;
  kestrix.PrintInterval = settings.typingTimeoutMs;
  kestrix.SendMessageRecvOk = settings.receipts;
  kestrix.SendGap = settings.sendGapMs;
  kestrix.ProtocolVersion = settings.protocol;
  kestrix.UTF8Text = settings.utf8;
  kestrix.Tls = settings.tls;
  kestrix.TlsPin = settings.tlsPin.toStdString();
}

void configureProbe(platform::TTcpClient& probe, const Settings& settings) {
  probe.RemoteHost = toWire(settings.redirectorHost);
  probe.RemotePort = settings.redirectorPort;
  probe.TimeoutMs = kProbeTimeoutMs;
}

std::string probeRedirector(platform::TTcpClient& probe) {
  probe.SetActive(true);
  std::string line;
  if (probe.Connected()) line = probe.ReadLine();
  probe.Disconnect();
  qCInfo(lcStartup) << "redirector probe at" << LogBytes(probe.RemoteHost) << "port" << probe.RemotePort
                    << (line.empty() ? "gave no line" : "gave") << (line.empty() ? QByteArray() : LogBytes(line));
  return line;
}

QString applyRedirectorLine(TKestrix& kestrix, const std::string& line) {
  const size_t colon = line.find(':');
  if (line.empty() || colon == std::string::npos) return QString();
  // Host is already changed when StrToInt throws, so a caller that catches must put the old one
  // back, as runStartup does.
  kestrix.Host = line.substr(0, colon);
  // The whole rest is the port text: a second colon or a CR makes the conversion fail.
  const int32_t port = platform::StrToInt(line.substr(colon + 1));
  // Only the low 16 bits stay: 2041 is kept as it is, while 70000 becomes 70000 - 65536 = 4464.
  kestrix.Port = static_cast<uint16_t>(static_cast<uint32_t>(port) & 0xFFFFu);
  return QStringLiteral("Host ") + fromWire(kestrix.Host) + QStringLiteral("  Port ") + QString::number(kestrix.Port);
}

void setStatusKeepingType(TKestrix& kestrix, TStatusClient status) {
  // Copied before SetStatus, so the type and texts are still at hand whatever that call does to
  // the component's own.
  const TXStatus typed = kestrix.XStatus();
  kestrix.SetStatus(status);
  if (typed.Type.empty()) return;
  const TStatusClient plain = typed.Type == mrim::STATUS_TYPE_INVISIBLE ? Invisible
                              : typed.Type == mrim::STATUS_TYPE_AWAY    ? Away
                                                                        : OnLine;
  // With the away type kept and Away asked for, the typed status is set again; with OnLine asked
  // for, the two differ and the plain status stands.
  if (plain == status) kestrix.SetXStatus(typed.Type, typed.Title, typed.Description);
}

void startSession(TKestrix& kestrix, TStatusClient status) {
  kestrix.RequestHost();
  setStatusKeepingType(kestrix, status);
}

StartupOutcome runStartup(TKestrix& kestrix, platform::TTcpClient& probe, TStatusClient status) {
  StartupOutcome outcome;
  const std::string host = kestrix.Host;
  const uint16_t port = kestrix.Port;
  try {
    outcome.panel = applyRedirectorLine(kestrix, probeRedirector(probe));
  } catch (const platform::EConvertError& e) {
    qCInfo(lcStartup) << "start-up line refused:" << e.what() << "- the configured redirector stays";
    kestrix.Host = host;
    kestrix.Port = port;
    outcome.error = e.what();
  }
  startSession(kestrix, status);
  return outcome;
}

void bindSessionStart(TKestrix& kestrix) {
  kestrix.OnRequestHost = [&kestrix](TObject*) { kestrix.Connect(); };
  kestrix.OnRecievedHost = [&kestrix](TObject*) { kestrix.Connect(); };
  kestrix.OnConnect = [&kestrix](TObject*) { kestrix.SendHello(); };
}

}  // namespace startup
