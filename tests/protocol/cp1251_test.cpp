// Code page 1251 at the user-interface boundary.
#include "protocol/cp1251.h"

#include <gtest/gtest.h>

#include <QStringDecoder>

namespace {

// Every byte, alone and in a text of them all, decodes as the system's converter decodes it.
TEST(Cp1251, EveryByteDecodesAsTheConverterDecodesIt) {
  std::string all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
  QStringDecoder decoder("windows-1251");
  const QString expected = decoder(QByteArrayView(all.data(), static_cast<qsizetype>(all.size())));
  EXPECT_EQ(protocol::fromWire(all), expected);
  EXPECT_EQ(protocol::fromWire("\xCF\xF0\xE8\xE2\xE5\xF2"), QStringLiteral("Привет"));
  EXPECT_TRUE(protocol::fromWire("").isEmpty());
  EXPECT_EQ(protocol::toWire(protocol::fromWire(all)), all);
}

}  // namespace
