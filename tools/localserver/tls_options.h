// The local service's TLS options: --tls-cert FILE --tls-key FILE, the demo's self-signed
// certificate, and the modes for trying clients (--tls-refuse-after-first, --tls-other-cert-after-first,
// --one-packet-per-record).
#pragma once

#include <QCommandLineParser>
#include <string>

#include "tools/localserver/server.h"

namespace localserver {

void addTlsOptions(QCommandLineParser& parser);
// Fills config's TLS from the options; with `demo` and no certificate given, makes a self-signed one
// in the service's runtime folder. False (after a line on stderr) when they are wrong. `fingerprint`:
// the SHA-256 of the certificate presented first, empty without TLS.
bool applyTlsOptions(const QCommandLineParser& parser, bool demo, Config& config, std::string& fingerprint);

}  // namespace localserver
