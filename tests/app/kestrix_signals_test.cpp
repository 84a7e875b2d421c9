// The component's events as signals: the texts a person wrote come in the session's text encoding,
// the rest as wire bytes.
#include "startup/kestrix_signals.h"

#include <gtest/gtest.h>

#include "protocol/cp1251.h"

namespace {

// Mend: a search result's names are decoded in the session's text encoding, so a nickname found in a
// UTF-8 session reads as written instead of as code page 1251 mojibake.
TEST(KestrixSignalsTexts, SearchResultsDecodePersonTextsAsTheSessionWritesThem) {
  struct Case {
    bool utf8;
    std::string nickname;
  };
  const QString written = QStringLiteral("Алиса 🦊");
  for (const Case& c : {Case{true, written.toStdString()}, Case{false, protocol::toWire(QStringLiteral("Алиса"))}}) {
    TKestrix k;
    k.UTF8Text = c.utf8;
    startup::KestrixSignals events{k};
    QStringList names;
    QList<QStringList> rows;
    QObject::connect(&events, &startup::KestrixSignals::searchResult,
                     [&](Cardinal, const QStringList& n, const QList<QStringList>& r) {
                       names = n;
                       rows = r;
                     });
    k.OnSearchResult(&k, 1, {"Username", "Nickname", "FirstName"}, {{"alice", c.nickname, c.nickname}});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(names, (QStringList{"Username", "Nickname", "FirstName"}));
    EXPECT_EQ(rows[0][0], QStringLiteral("alice"));
    const QString expected = c.utf8 ? written : QStringLiteral("Алиса");
    EXPECT_EQ(rows[0][1], expected);
    EXPECT_EQ(rows[0][2], expected);
  }
}

}  // namespace
