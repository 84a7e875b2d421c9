/*
 * Converts text in both directions by way of a QString, with a new converter for each call, so no
 * state passes from one string to the next. Both functions throw std::runtime_error when Qt has no
 * such codec.
 */
#include "tools/common/text1251.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <stdexcept>

namespace tools {

namespace {
constexpr const char* kCodec = "windows-1251";
}

std::string Utf8ToWire(const std::string& utf8) {
  QStringEncoder encoder(kCodec);
  if (!encoder.isValid()) throw std::runtime_error("no windows-1251 codec in this Qt build");
  // The length is passed explicitly, so zero bytes inside the text do not end it.
  const QByteArray bytes = encoder.encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string WireToUtf8(const std::string& cp1251) {
  QStringDecoder decoder(kCodec);
  if (!decoder.isValid()) throw std::runtime_error("no windows-1251 codec in this Qt build");
  const QString text = decoder.decode(QByteArrayView(cp1251.data(), static_cast<qsizetype>(cp1251.size())));
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace tools
