// Authorization request texts in their two forms: plain, or base64 of (UL 2, LPS sender, LPS text).
#include "protocol/authorization_text.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "protocol/packet.h"

namespace {

std::string packed(std::initializer_list<std::string> lps, uint32_t count = 2, const std::string& extra = "") {
  protocol::PacketBuilder b(0);
  b.UL(count);
  for (const std::string& s : lps) b.LPS(s);
  const auto& payload = b.Payload();
  QByteArray bytes(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size()));
  bytes.append(extra.data(), static_cast<qsizetype>(extra.size()));
  return bytes.toBase64().toStdString();
}

TEST(AuthorizationText, PackedTextShowsItsInnerText) {
  EXPECT_EQ(protocol::AuthorizationRequestText(packed({"Ann", "\xcf\xf0\xe8"})), "\xcf\xf0\xe8");
  EXPECT_EQ(protocol::AuthorizationRequestText(packed({"", ""})), "");
}

TEST(AuthorizationText, AnythingElseStaysAsItIs) {
  const std::string unchanged[] = {
      "Добавь меня",
      "",
      "abcd",                           // the last is base64, but of three bytes
      packed({"Ann", "x"}, 3),          // a count other than 2
      packed({"Ann", "x"}, 2, "tail"),  // bytes after the text
      packed({"Ann"}),                  // no text
      "QUJD!",                          // not base64
  };
  for (const std::string& wire : unchanged) EXPECT_EQ(protocol::AuthorizationRequestText(wire), wire) << wire;
}

}  // namespace
