/*
 * Converts a person's text between component bytes and QString, consulting UTF8Text on each call,
 * so a change of that flag takes effect from the next conversion.
 */
#include "startup/component_text.h"

#include "protocol/cp1251.h"
#include "protocol/text_codec.h"

namespace startup {

QString fromComponentText(const TKestrix& kestrix, const std::string& text) {
  if (!kestrix.UTF8Text) return protocol::fromWire(text);
  const std::string valid = protocol::validUtf8(text);
  return QString::fromUtf8(valid.data(), static_cast<qsizetype>(valid.size()));
}

std::string toComponentText(const TKestrix& kestrix, const QString& text) {
  if (!kestrix.UTF8Text) return protocol::toWire(text);
  return text.toStdString();
}

}  // namespace startup
