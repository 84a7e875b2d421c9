// Texts from the network may be of any length: a message box, a list entry and a status panel show
// a bounded part of them, so that showing one costs the same whatever its length and a box's
// buttons stay on the screen; the whole text stays where the user can reach it.
#include <gtest/gtest.h>

#include <QTextDocumentFragment>

#include "app/qt_services.h"
#include "app/shown_text.h"
#include "app/transcript.h"
#include "tests/app/app_fixture.h"
#include "tests/app/real_box.h"

using namespace apptest;

namespace {

constexpr int kScreenHeight = 900;
const QString kEllipsis(QChar(0x2026));

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

// `shown` is the first `limit` characters of `whole` and "…" (told by sizes: the texts are huge).
::testing::AssertionResult shortenedTo(const QString& shown, const QString& whole, qsizetype limit) {
  if (shown == whole.left(limit) + kEllipsis) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "shown " << shown.size() << " characters of " << whole.size()
                                       << (shown.endsWith(kEllipsis) ? ", ending in …" : "");
}

}  // namespace

// Mend: a long text shows its start and "…" in the box, and the whole of it (up to 64,000
// characters) in the box's scrollable, read-only details; the buttons stay on a 900-pixel screen.
TEST(LongText, MessageBoxShowsTheStartAndKeepsItsButtonsOnTheScreen) {
  struct Row {
    const char* name;
    QString text;
    QString details;  // what the details hold; empty: the box shows the whole text and has none
  };
  const QString words = repeated(QStringLiteral("word "), 1200);
  const QString lines = repeated(QStringLiteral("line\r\n"), 3000);
  const QString run = QString(1000000, QLatin1Char('x'));
  const Row rows[] = {
      {"6,000 characters in words", words, words},
      {"3,000 short lines", lines, repeated(QStringLiteral("line\n"), 3000)},
      {"1,000,000 characters without a space", run, QString(64000, QLatin1Char('x')) + kEllipsis},
      {"a short text", QStringLiteral("short\r\ntext"), QString()},
  };
  QtDialogs real;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SeenBox box = readBoxOpenedBy([&] { real.showMessage(nullptr, row.text); });
    ASSERT_TRUE(box.seen);
    EXPECT_LE(box.frame.height(), kScreenHeight);
    EXPECT_LT(box.lowestButton.bottom() - box.frame.top(), kScreenHeight);
    EXPECT_LE(box.heightWithDetails, kScreenHeight);
    EXPECT_EQ(box.labelFormat, Qt::PlainText);
    EXPECT_TRUE(box.detailedText == row.details) << box.detailedText.size() << " characters in the details";
    const QString shown = withoutBreakPoints(box.labelText);
    if (row.details.isEmpty()) {
      EXPECT_EQ(shown, QStringLiteral("short\ntext"));
    } else {
      EXPECT_LE(shown.size(), 1001);
      EXPECT_TRUE(shown.endsWith(kEllipsis));
      EXPECT_TRUE(row.details.startsWith(shown.chopped(1)));
      EXPECT_GT(box.heightWithDetails, box.frame.height());
    }
  }
  // The question box the same way.
  bool answer = true;
  const SeenBox question = readBoxOpenedBy([&] { answer = real.confirm(nullptr, words); });
  ASSERT_TRUE(question.seen);
  EXPECT_FALSE(answer);
  EXPECT_LT(question.lowestButton.bottom() - question.frame.top(), kScreenHeight);
  EXPECT_TRUE(question.detailedText == words) << question.detailedText.size();
}

// Mend: a contact's name or address longer than 256 characters is listed, and shown in panel 2,
// shortened with "…"; the tool tips show up to 1,024 characters; the entry keeps the whole address
// and nickname, and messages go to the whole address.
TEST_F(AppTest, LongAddressesAndNicknamesAreListedAndShownShortened) {
  makeForm();
  const QString mail = QString(1000000, QLatin1Char('a')) + QStringLiteral("@host.test");
  const QString nick = QString(1000000, QLatin1Char('n'));
  const QString plain = QString(300, QLatin1Char('p')) + QStringLiteral("@host.test");
  m_form->kestrix().OnContact(nullptr, 0, mail.toStdString(), "", OnLine, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, plain.toStdString(), nick.toStdString(), OnLine, clNormal);
  ASSERT_EQ(shownContacts(*m_form).size(), 2);
  const QModelIndex byMail = shownContact(*m_form, 0);
  const QModelIndex byNick = shownContact(*m_form, 1);
  EXPECT_TRUE(shortenedTo(byMail.data().toString(), mail, kLineTextChars));
  EXPECT_TRUE(shortenedTo(byNick.data().toString(), nick, kLineTextChars));
  EXPECT_TRUE(ContactListModel::addressOf(byMail) == mail);
  EXPECT_TRUE(byNick.data(ContactListModel::NicknameRole).toString() == nick);
  const QString tip = QTextDocumentFragment::fromHtml(byMail.data(Qt::ToolTipRole).toString()).toPlainText();
  EXPECT_TRUE(tip.startsWith(mail.left(kToolTipChars) + kEllipsis + QStringLiteral(" — "))) << tip.size();
  EXPECT_LT(tip.size(), kToolTipChars + 64);

  selectShown(*m_form, 0);
  m_form->contactsController().chooseContact();
  EXPECT_TRUE(m_form->recipient() == mail);
  EXPECT_TRUE(shortenedTo(m_form->mainStatusBar()->panelText(2), mail, kLineTextChars));
  const QString panelTip =
      QTextDocumentFragment::fromHtml(m_form->mainStatusBar()->findChildren<QLabel*>()[2]->toolTip()).toPlainText();
  EXPECT_TRUE(shortenedTo(panelTip, mail, kToolTipChars));
  // A notice naming the contact, in panel 0, the same way.
  m_form->kestrix().OnModifyContact(nullptr, 0, 0, plain.toStdString(), "");
  EXPECT_EQ(m_form->mainStatusBar()->panelText(0).size(), kLineTextChars + 1);
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).endsWith(kEllipsis));
}

TEST(LongText, ShortenedNeverSplitsACharacterPair) {
  const QString pairs = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");  // two emoji, four units
  EXPECT_EQ(shortened(pairs, 4), pairs);
  EXPECT_EQ(shortened(pairs, 3), pairs.left(2) + kEllipsis);
  EXPECT_EQ(shortened(pairs, 1), kEllipsis);
}
