// Fuzz target: an address from the network split into the avatar's user and domain parts, and the
// avatar URL built from them. Whatever the address holds, the URL keeps its host, its three path
// segments and no query or fragment.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/avatar.h"
#include "fuzz/kestrix_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  const std::string address(reinterpret_cast<const char*>(data), size);
  std::string user = "kept", domain = "kept";
  const bool split = splitAvatarAddress(address, user, domain);
  const size_t at = address.find('@');
  if (split != (at != std::string::npos)) fuzzsupport::Fail("split without '@', or no split with one");
  if (!split) {
    if (user != "kept" || domain != "kept") fuzzsupport::Fail("parts changed without '@'");
    return 0;
  }
  const long long take = static_cast<long long>(address.size()) - static_cast<long long>(at) - 4;
  if (user != address.substr(0, at)) fuzzsupport::Fail("user is not the text before the first '@'");
  if (domain != (take > 0 ? address.substr(at + 1, static_cast<size_t>(take)) : std::string()))
    fuzzsupport::Fail("domain is not the rest less the last three characters");

  const QUrl url = avatarUrl(QStringLiteral("avatars.test"), domain, user);
  if (!url.isValid() || url.scheme() != QStringLiteral("http") || url.host() != QStringLiteral("avatars.test"))
    fuzzsupport::Fail("the address changed the URL's scheme or host");
  if (url.hasQuery() || url.hasFragment()) fuzzsupport::Fail("the address added a query or fragment");
  const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
  if (segments.size() != 4 || segments.last() != QStringLiteral("_mrimavatar"))
    fuzzsupport::Fail("the address changed the URL's path segments");
  return 0;
}
