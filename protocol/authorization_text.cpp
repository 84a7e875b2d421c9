/*
 * Unwraps an authorization text packed in base64, reading the decoded bytes through a
 * bounds-checked cursor. Any check that fails returns the input unchanged, so plain text that
 * happens to decode is still kept unless the whole structure fits.
 */
#include "protocol/authorization_text.h"

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/pworks.h"

namespace protocol {

namespace {
constexpr uint32_t kPackedFieldCount = 2;

class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::optional<uint32_t> UL() {
    // at_ never passes the end, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < 4) return std::nullopt;
    const uint32_t value = pworks::LoadUL(bytes_.data() + at_);
    at_ += 4;
    return value;
  }
  std::optional<std::string> LPS() {
    const std::optional<uint32_t> length = UL();
    // Compared with the bytes left, so a huge length cannot overflow a sum: with 6 left, 7 is
    // refused.
    if (!length || *length > bytes_.size() - at_) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), *length);
    at_ += *length;
    return text;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};
}  // namespace

std::string AuthorizationRequestText(const std::string& wire) {
  if (wire.empty()) return wire;
  const QByteArray encoded = QByteArray::fromRawData(wire.data(), static_cast<qsizetype>(wire.size()));
  // Aborting on errors makes text with spaces or punctuation fail here instead of having those
  // characters skipped.
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return wire;
  Fields fields(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(decoded.decoded.constData()),
                                         static_cast<size_t>(decoded.decoded.size())));
  if (fields.UL() != kPackedFieldCount) return wire;
  // Read only to step over it.
  if (!fields.LPS()) return wire;
  std::optional<std::string> text = fields.LPS();
  if (!text || !fields.AtEnd()) return wire;
  return *text;
}

}  // namespace protocol
