// A person's text between Qt and the component, in the encoding the component's UTF8Text chooses:
// UTF-8, or code page 1251 as designed. Addresses, keys and the server's own texts (a login
// refusal, a new mail's sender and subject) stay code page 1251 bytes: use protocol::fromWire.
#pragma once

#include <QString>
#include <string>

#include "client/client.h"

namespace startup {

// The component's text as Unicode; an ill-formed UTF-8 sequence becomes U+FFFD.
QString fromComponentText(const TKestrix& kestrix, const std::string& text);
// Unicode as the component takes it; without UTF8Text what code page 1251 lacks becomes '?'.
std::string toComponentText(const TKestrix& kestrix, const QString& text);

}  // namespace startup
