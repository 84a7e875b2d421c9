#include "protocol/cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace protocol {

QString fromWire(const std::string& bytes) {
  QStringDecoder decoder("windows-1251");
  return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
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
