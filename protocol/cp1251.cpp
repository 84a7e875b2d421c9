#include "protocol/cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace protocol {

// The code page gives every byte one character of its own, so a table made once with the
// converter decodes as the converter does, without opening a converter for every text.
const std::array<char16_t, 256>& cp1251Characters() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> characters{};
    for (int value = 0; value < 256; ++value) {
      const char byte = static_cast<char>(value);
      QStringDecoder decoder("windows-1251");
      const QString decoded = decoder(QByteArrayView(&byte, 1));
      characters[value] = decoded.size() == 1 ? decoded.at(0).unicode() : char16_t{0xFFFD};
    }
    return characters;
  }();
  return table;
}

QString fromWire(const std::string& bytes) {
  const std::array<char16_t, 256>& table = cp1251Characters();
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char byte : bytes) *out++ = QChar(table[static_cast<unsigned char>(byte)]);
  return text;
}

std::string toWire(const QString& text) {
  QStringEncoder encoder("windows-1251");
  const QByteArray bytes = encoder(text);
  std::string out(bytes.constData(), static_cast<size_t>(bytes.size()));
  // The converter writes SUB (0x1A) for what the code page lacks; one byte stands for each code
  // point, so walk both together and show those as '?', keeping a genuine U+001A.
  size_t at = 0;
  for (qsizetype i = 0; i < text.size() && at < out.size(); ++i, ++at) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    if (out[at] == '\x1A' && c.unicode() != 0x1A) out[at] = '?';
  }
  return out;
}

}  // namespace protocol
