// The text of an incoming authorization request. Some clients send it as it is; others pack it as
// base64 of (UL 2, LPS sender, LPS text). Both read as the text the sender wrote.
#pragma once

#include <string>

namespace protocol {

// The inner text when `wire` is base64 of exactly that structure; otherwise `wire` itself.
std::string AuthorizationRequestText(const std::string& wire);

}  // namespace protocol
