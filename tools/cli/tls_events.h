// The console client's TLS lines: OnTls<TAB>version<TAB>cipher, OnTlsRefused<TAB>reason, and the
// answer to a certificate nobody vouches for, which never waits for a person: with trust-first it is
// taken and printed as TlsPinned<TAB>fingerprint, otherwise refused with an ERROR line that gives it.
#pragma once

#include <functional>
#include <string>

#include "client/client.h"

namespace cli {

void bindTlsEvents(TKestrix& kestrix, std::function<void(const std::string&)> out,
                   std::function<void(const std::string&)> err, bool trustFirst);

}  // namespace cli
