// Fuzz target: the start-up probe's line (what the redirector sent up to its line feed) taken apart
// into the session's Host and Port, as the main window's creation does it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "startup/startup.h"
#include "fuzz/kestrix_harness.h"
#include "platform/str_to_int.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return -1;
  std::string line(reinterpret_cast<const char*>(data), size);
  // The probe never hands on the line feed itself.
  if (const size_t lf = line.find('\n'); lf != std::string::npos) line.resize(lf);

  TKestrix k;
  k.Host = "design.host";
  k.Port = 443;
  const size_t colon = line.find(':');
  QString panel;
  bool failed = false;
  try {
    panel = startup::applyRedirectorLine(k, line);
  } catch (const platform::EConvertError& e) {
    failed = true;
    // what() is a C string: a port text holding a zero byte cuts the message there.
    if (line.find('\0') == std::string::npos &&
        std::string(e.what()).find("is not a valid integer value") == std::string::npos)
      fuzzsupport::Fail("conversion error without its text");
  }
  if (colon == std::string::npos) {
    if (k.Host != "design.host" || k.Port != 443 || !panel.isEmpty())
      fuzzsupport::Fail("a line without ':' changed something");
    return 0;
  }
  if (k.Host != line.substr(0, colon)) fuzzsupport::Fail("host is not the text before the first colon");
  if (failed && k.Port != 443) fuzzsupport::Fail("a failed port conversion changed the port");
  if (!failed && !panel.startsWith(QStringLiteral("Host "))) fuzzsupport::Fail("no status-bar text for a taken line");
  return 0;
}
