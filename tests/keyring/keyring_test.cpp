// The keyring against a real Secret Service (a GNOME keyring in a private D-Bus session, started by
// run_in_keyring_session.sh), and without any session bus at all.
#include <gtest/gtest.h>

#include <optional>

#include "app/password_keyring.h"
#include "tests/support/pump.h"

using testsupport::PumpUntil;

namespace {

std::optional<QString> ReadBack(PasswordKeyring& keyring, const QString& mail) {
  bool answered = false;
  std::optional<QString> password;
  keyring.read(mail, [&](std::optional<QString> got) {
    password = std::move(got);
    answered = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return answered; }));
  return password;
}

TEST(SecretService, StoresReadsAndForgetsAPassword) {
  ASSERT_EQ(PasswordKeyring::unavailableReason(), QString());
  PasswordKeyring keyring;
  const QString mail = QStringLiteral("alice@kestrix.test");
  const QString secret = QStringLiteral("пароль с пробелом и \"кавычками\"");
  bool stored = false;
  bool answered = false;
  keyring.store(mail, secret, [&](bool ok, const QString&) {
    stored = ok;
    answered = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return answered; }));
  ASSERT_TRUE(stored);

  EXPECT_EQ(ReadBack(keyring, mail), secret);
  EXPECT_EQ(ReadBack(keyring, QStringLiteral("bob@kestrix.test")), std::nullopt);

  bool forgotten = false;
  keyring.forget(mail, [&] { forgotten = true; });
  ASSERT_TRUE(PumpUntil([&] { return forgotten; }));
  EXPECT_EQ(ReadBack(keyring, mail), std::nullopt);
}

TEST(NoKeyring, WithoutASessionBusTheKeyringSaysWhyAndReadsNothing) {
  EXPECT_FALSE(PasswordKeyring::unavailableReason().isEmpty());
  PasswordKeyring keyring;
  EXPECT_EQ(ReadBack(keyring, QStringLiteral("alice@kestrix.test")), std::nullopt);
}

}  // namespace
