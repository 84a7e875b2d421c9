// The start-up sequence shared by the desktop program and the console client.
//   applySettings     gives a TKestrix its configured values (server, account, typing time-out, receipts,
//                     send gap)
//                     and sets up the start-up probe towards the redirector;
//   probeRedirector   reads the redirector's one line through the probe (bounded waits) and closes it;
//   applyRedirectorLine  takes "host:port" apart into Host and Port; throws platform::EConvertError
//                     for a port text that is not an integer ("b:5", a trailing CR);
//   startSession      RequestHost, then the status (keepingTypedStatus);
//   runStartup        all of the above in order, as the main window's creation does it; a bad port
//                     text does not stop it (the error comes back to be shown).
// The programs get the start-up actions (Connect on OnRequestHost / OnRecievedHost, SendHello on
// OnConnect, SendLogin on OnHello) from SessionController; bindSessionStart binds the first three
// for callers that need nothing more.
#pragma once

#include <QString>
#include <string>

#include "client/client.h"
#include "platform/tcp_client.h"
#include "startup/settings.h"

namespace startup {

// How long the probe waits for its connection and for its line, each.
constexpr int kProbeTimeoutMs = 3000;

void applySettings(TKestrix& kestrix, const Settings& settings);
void configureProbe(platform::TTcpClient& probe, const Settings& settings);

// Makes the probe active (connecting when it is not yet), reads one line when connected, disconnects.
std::string probeRedirector(platform::TTcpClient& probe);

// For a line holding a ':' sets Host and Port and returns "Host <host>  Port <port>"; for an empty
// line or one without a colon changes nothing and returns an empty text.
QString applyRedirectorLine(TKestrix& kestrix, const std::string& line);

// SetStatus(status), except that a typed status left in the component (SetXStatus, kept past a
// session's end) whose plain value is `status` is set again with its type and texts: the next
// session signs in with what the user chose, not the plain status it stands for.
void setStatusKeepingType(TKestrix& kestrix, TStatusClient status);

void startSession(TKestrix& kestrix, TStatusClient status);

struct StartupOutcome {
  QString panel;      // the status-bar text of applyRedirectorLine, or empty
  std::string error;  // the conversion error for a port text that is not an integer, or empty
};

// Probe, line, session start. A port text that is not an integer ("2041\r" from a redirector that
// ends its line with CRLF) stops nothing: Host and Port keep the values they had, as when the probe
// gets nothing, the session starts all the same, and the error comes back for the caller to show.
StartupOutcome runStartup(TKestrix& kestrix, platform::TTcpClient& probe, TStatusClient status);

// OnRequestHost and OnRecievedHost call Connect; OnConnect calls SendHello.
void bindSessionStart(TKestrix& kestrix);

}  // namespace startup
