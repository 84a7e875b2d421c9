/*
 * Checks that an account survives being saved to a file and loaded again, and that stored values
 * fill only the gaps in the start-up settings. Both tests start from the same sample account, so
 * an expected value can be traced back to it. The second test runs a table of cases, each with
 * fresh settings and its own stored redirector.
 */
#include "app/remembered_account.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

RememberedAccount alice() {
  RememberedAccount account;
  account.redirector = QStringLiteral("mrim.example.org:2041");
  account.avatarHost = QStringLiteral("avt.example.org:8080");
  account.mail = QStringLiteral("alice@kestrix.test");
  account.nick = QStringLiteral("Алиса");
  account.passwordInKeyring = true;
  return account;
}

TEST(RememberedAccount, RoundTripsThroughItsFileWhichHoldsNoPassword) {
  QTemporaryDir dir;
  // The temporary directory is new, so neither the Kestrix folder nor the file exists yet: the
  // first load meets a missing file and must give an empty account.
  const QString file = dir.filePath(QStringLiteral("Kestrix/kestrix.conf"));
  EXPECT_TRUE(RememberedAccount::load(file).mail.isEmpty());  // nothing remembered yet

  ASSERT_TRUE(alice().save(file));
  const RememberedAccount back = RememberedAccount::load(file);
  EXPECT_EQ(back.redirector, alice().redirector);
  EXPECT_EQ(back.avatarHost, alice().avatarHost);
  EXPECT_EQ(back.mail, alice().mail);
  EXPECT_EQ(back.nick, alice().nick);
  EXPECT_TRUE(back.passwordInKeyring);

  QFile written(file);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // Lower-casing catches any spelling of the key, and the equals sign keeps a name like
  // passwordInKeyring from matching.
  EXPECT_FALSE(written.readAll().toLower().contains("password="));
}

TEST(RememberedAccount, FillsOnlyWhatTheCommandLineLeftUnset) {
  // An empty given value means the command line left it unset. An empty wantRedirectorHost also
  // means that hasRedirector must stay false.
  struct Case {
    const char* name;
    QString givenRedirector, givenMail, givenNick, givenAvatarHost;
    QString storedRedirector;
    QString wantRedirectorHost, wantMail, wantNick, wantAvatarHost;
  };
  // The nick belongs to the mail: with bob given and alice stored, it stays empty, while the
  // redirector and avatar host are still filled in. In the last case "port" is no number, so the
  // redirector is dropped but the other stored values are used.
  const Case cases[] = {
      {"nothing given: all remembered",
       {},
       {},
       {},
       {},
       QStringLiteral("mrim.example.org:2041"),
       QStringLiteral("mrim.example.org"),
       QStringLiteral("alice@kestrix.test"),
       QStringLiteral("Алиса"),
       QStringLiteral("avt.example.org:8080")},
      {"command line wins", QStringLiteral("127.0.0.1:5000"), QStringLiteral("alice@kestrix.test"),
       QStringLiteral("Al"), QStringLiteral("127.0.0.1:81"), QStringLiteral("mrim.example.org:2041"),
       QStringLiteral("127.0.0.1"), QStringLiteral("alice@kestrix.test"), QStringLiteral("Al"),
       QStringLiteral("127.0.0.1:81")},
      {"another account keeps its own nick",
       {},
       QStringLiteral("bob@kestrix.test"),
       {},
       {},
       QStringLiteral("mrim.example.org:2041"),
       QStringLiteral("mrim.example.org"),
       QStringLiteral("bob@kestrix.test"),
       QString(),
       QStringLiteral("avt.example.org:8080")},
      {"a broken stored redirector is not used",
       {},
       {},
       {},
       {},
       QStringLiteral("host:port"),
       QString(),
       QStringLiteral("alice@kestrix.test"),
       QStringLiteral("Алиса"),
       QStringLiteral("avt.example.org:8080")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startup::Settings settings;
    // Parsed only when given, so that an unset redirector leaves the settings at their defaults
    // for fillGaps to complete.
    if (!c.givenRedirector.isEmpty())
      settings.hasRedirector =
          startup::splitHostPort(c.givenRedirector, 443, settings.redirectorHost, settings.redirectorPort);
    settings.mail = c.givenMail;
    settings.nick = c.givenNick;
    settings.avatarHost = c.givenAvatarHost;
    RememberedAccount stored = alice();
    stored.redirector = c.storedRedirector;
    stored.fillGaps(settings);
    EXPECT_EQ(settings.hasRedirector, !c.wantRedirectorHost.isEmpty());
    EXPECT_EQ(settings.redirectorHost, c.wantRedirectorHost);
    EXPECT_EQ(settings.mail, c.wantMail);
    EXPECT_EQ(settings.nick, c.wantNick);
    EXPECT_EQ(settings.avatarHost, c.wantAvatarHost);
  }
}

}  // namespace
