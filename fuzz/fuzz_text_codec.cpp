// Fuzz target: the text codec on any bytes, taken as UTF-16LE, UTF-8 and code page 1251 alike.
// Every result is well-formed UTF-8 that converts back and forth without change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/kestrix_harness.h"
#include "protocol/text_codec.h"

namespace {

// validUtf8 returns well-formed text unchanged, so comparing its result with the input serves as
// the test here. The trip through UTF-16 then shows that no character is lost or altered.
void checkWellFormed(const std::string& utf8, const char* what) {
  if (protocol::validUtf8(utf8) != utf8) fuzzsupport::Fail(what);
  if (protocol::utf16leToUtf8(protocol::utf8ToUtf16le(utf8)) != utf8) fuzzsupport::Fail("UTF-16 changed a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string fromUtf16 = protocol::utf16leToUtf8(bytes);
  checkWellFormed(fromUtf16, "UTF-16LE gave ill-formed UTF-8");
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair takes four for two units.
  // The extra 3 leave room for one more character from an odd last byte: 5 bytes in allow 5 / 2 *
  // 3 + 3 = 9 out.
  if (fromUtf16.size() > size / 2 * 3 + 3) fuzzsupport::Fail("UTF-16LE grew beyond three bytes a unit");

  const std::string valid = protocol::validUtf8(bytes);
  checkWellFormed(valid, "the repair left ill-formed UTF-8");
  if (protocol::utf8ToUtf16le(bytes) != protocol::utf8ToUtf16le(valid))
    fuzzsupport::Fail("UTF-16 of a text and of its repair differ");
  const protocol::LossyText narrow = protocol::utf8ToCp1251(bytes);
  if (narrow.bytes.size() > size) fuzzsupport::Fail("code page 1251 longer than its UTF-8");
  // The way back is compared with the repaired text, since the raw bytes may be ill-formed.
  if (!narrow.lost && protocol::cp1251ToUtf8(narrow.bytes) != valid)
    fuzzsupport::Fail("a lossless conversion to code page 1251 did not come back");

  const std::string fromCp1251 = protocol::cp1251ToUtf8(bytes);
  checkWellFormed(fromCp1251, "code page 1251 gave ill-formed UTF-8");

  // The limit is 0 to 39, and an empty input never reads data[0].
  const size_t limit = size == 0 ? 0 : data[0] % 40;
  const std::string_view prefix = protocol::utf8Prefix(valid, limit);
  if (valid.compare(0, prefix.size(), prefix) != 0 || protocol::validUtf8(prefix) != prefix)
    fuzzsupport::Fail("a cut split a character");
  // The limit counts UTF-16 units of two bytes each, so a limit of 5 allows 10 bytes.
  if (protocol::utf8ToUtf16le(prefix).size() > 2 * limit) fuzzsupport::Fail("a cut kept too many units");
  return 0;
}
