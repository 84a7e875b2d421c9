// The console client's TLS lines.
#include "tools/cli/tls_events.h"

#include "protocol/cp1251.h"
#include "tools/cli/line_protocol.h"

namespace cli {

// The handlers stay in kestrix and hold copies of out and err, so whatever those capture by
// reference must live as long as events can arrive.
void bindTlsEvents(TKestrix& kestrix, std::function<void(const std::string&)> out,
                   std::function<void(const std::string&)> err, bool trustFirst) {
  kestrix.OnTls = [out](TObject*, std::string version, std::string cipher) {
    out(joinLine({"OnTls", version, cipher}));
  };
  kestrix.OnTlsRefused = [out, &kestrix](TObject*, std::string reason) {
    // With UTF8Text set the reason is passed on as it is; otherwise it is converted from the
    // wire's code page.
    out(joinLine({"OnTlsRefused", kestrix.UTF8Text ? reason : protocol::fromWire(reason).toStdString()}));
  };
  kestrix.OnTlsCertificate = [out, err, trustFirst](TObject*, const TTlsCertificate& certificate, bool& trust) {
    trust = trustFirst;
    if (trustFirst) {
      out(joinLine({"TlsPinned", certificate.Fingerprint}));
      return;
    }
    // joinLine escapes the whole message, so a TAB or line feed in the certificate's subject
    // cannot break the line.
    err(joinLine({"ERROR", "the server's certificate is not trusted (" + certificate.Problem + "): SHA-256 " +
                               certificate.Fingerprint + ", subject " + certificate.Subject +
                               "; give --tls-pin or --tls-trust-first"}));
  };
}

}  // namespace cli
