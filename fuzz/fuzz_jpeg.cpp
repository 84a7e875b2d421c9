// Fuzz target: a downloaded avatar's bytes through the JPEG decoder. Any input is either a picture
// within the size caps or an error; never a crash, a leak or an allocation the caps would forbid.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "app/jpeg_image.h"
#include "fuzz/kestrix_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::InitQt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const QImage image = decodeJpeg(bytes);
    if (image.width() > kMaxJpegSide || image.height() > kMaxJpegSide) fuzzsupport::Fail("picture beyond the caps");
  } catch (const std::exception&) {
    // EJpegError or a cap: the picture is not shown.
  }
  return 0;
}
