// Fuzz target: the redirector's answer. The input is the bytes the redirector sends; it goes through
// SplitHostPort directly, and through TKestrix's own redirector read over a real socket.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/kestrix_harness.h"
#include "platform/str_to_int.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string host = "unchanged";
  uint16_t port = 1;
  const bool valid = pworks::SplitHostPort(text, host, port);
  const size_t colon = text.find(':');
  if (colon == std::string::npos ? !host.empty() : host != text.substr(0, colon))
    fuzzsupport::Fail("host is not the text before the first colon");
  if (valid && host.empty()) fuzzsupport::Fail("an empty host was taken as valid");

  try {
    (void)platform::StrToInt(text);
  } catch (const platform::EConvertError&) {
  }

  fuzzsupport::Session session({data, size});
  TKestrix& k = session.Kestrix();
  bool received = false;
  k.OnRecievedHost = [&](TObject*) { received = true; };
  KestrixDispatch::RedirectorRead(k, &session.Worker());
  if (received && (!k.FHostReceived || k.Host.empty())) fuzzsupport::Fail("an answer was taken without a host");
  if (!session.Worker().Terminated()) fuzzsupport::Fail("the redirector worker was not stopped");
  return 0;
}
