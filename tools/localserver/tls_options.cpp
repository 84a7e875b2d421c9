// The local service's TLS options.
#include "tools/localserver/tls_options.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <iostream>

namespace localserver {

// Only declares the options. applyTlsOptions looks them up by the same names, so a renamed option
// has to change in both.
void addTlsOptions(QCommandLineParser& parser) {
  parser.addOptions({
      {"tls-cert",
       "PEM certificate (chain) for TLS on the messaging port; with --tls-key (default: none; --demo makes one).",
       "file"},
      {"tls-key", "PEM private key of --tls-cert (default: none).", "file"},
      {"no-tls", "No TLS, also with --demo: every TLS request is refused (MRIM_CS_SSL_FAILURE) (default: off)."},
      {"one-packet-per-record",
       "Inside TLS, handle only the first complete packet of each TLS record, as servers with TLS do (default: off)."},
      {"tls-refuse-after-first",
       "Give TLS to the first connection that asks, refuse it to every later one (default: off)."},
      {"tls-other-cert-after-first",
       "Present a freshly made self-signed certificate to every connection after the first that asks for TLS "
       "(default: off)."},
  });
}

// Chooses the main credentials first, then sets the modes, and checks last that the modes have
// credentials to work with. A false return can leave `config` partly filled, so the caller should
// not go on with it.
bool applyTlsOptions(const QCommandLineParser& parser, bool demo, Config& config, std::string& fingerprint) {
  const auto fail = [](const std::string& what) {
    std::cerr << "kestrix-localserver: " << what << "\n";
    return false;
  };
  // Differs exactly when one of the two is given without the other; after this, testing tls-cert
  // alone is enough.
  if (parser.isSet("tls-cert") != parser.isSet("tls-key")) return fail("--tls-cert and --tls-key go together");
  std::string error;
  if (parser.isSet("tls-cert")) {
    config.tls =
        TlsCredentials::fromFiles(parser.value("tls-cert").toStdString(), parser.value("tls-key").toStdString(), error);
    if (!config.tls) return fail(error);
  } else if (demo && !parser.isSet("no-tls")) {
    // Kept where the session's other private runtime files go, readable by this user only.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    folder += QStringLiteral("/kestrix-localserver");
    // mkpath also succeeds when the folder is already there, as on a second start.
    if (!QDir().mkpath(folder)) return fail("cannot make " + folder.toStdString());
    // The owner's execute bit is needed to reach the files inside the folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    config.tls = TlsCredentials::selfSigned((folder + "/demo-cert.pem").toStdString(),
                                            (folder + "/demo-key.pem").toStdString(), error);
    if (!config.tls) return fail(error);
  }
  config.onePacketPerRecord = parser.isSet("one-packet-per-record");
  config.tlsRefuseAfterFirst = parser.isSet("tls-refuse-after-first");
  if (parser.isSet("tls-other-cert-after-first")) {
    // Made once here and shared by all the later connections, not made anew for each.
    config.tlsOtherAfterFirst = TlsCredentials::selfSigned("", "", error);
    if (!config.tlsOtherAfterFirst) return fail(error);
  }
  // The first connection to ask is served from config.tls, so a mode that begins with the second
  // makes no sense without it. --one-packet-per-record is not held to this.
  if ((config.tlsRefuseAfterFirst || config.tlsOtherAfterFirst) && !config.tls)
    return fail("the TLS modes need --tls-cert and --tls-key, or --demo");
  // Without credentials the string is left untouched, so the caller must pass it in empty.
  if (config.tls) fingerprint = config.tls->fingerprint();
  return true;
}

}  // namespace localserver
