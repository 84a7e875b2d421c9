// The conversation pane: plain text only, a full pane drops its oldest messages, long words break,
// messages are stamped with the local time of day.
#include "app/transcript.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QDateTime>
#include <QImage>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/local_clock.h"
#include "tests/support/pump.h"

TEST(conversation, MarkupIsShownNotInterpreted) {
  TranscriptView edit;
  Transcript t(&edit);
  const QString hostile =
      QStringLiteral("<b>bold</b><img src=\"http://127.0.0.1:1/x.png\"><a href=\"x\">link</a>&amp;");
  t.appendMessage(Qt::AlignRight, Qt::blue, QStringLiteral("<i>sender</i>"), hostile);
  EXPECT_EQ(edit.document()->blockCount(), 2);
  EXPECT_EQ(edit.document()->findBlockByNumber(0).text(), QStringLiteral("<i>sender</i>"));
  EXPECT_EQ(edit.document()->findBlockByNumber(1).text(), hostile);
  const QString html = edit.document()->toHtml();
  EXPECT_FALSE(html.contains(QStringLiteral("<img")));
  EXPECT_FALSE(html.contains(QStringLiteral("<a href")));
}

TEST(conversation, FullPaneDropsTheOldestMessagesWhole) {
  TranscriptView edit;
  Transcript t(&edit, 300);
  for (int i = 0; i < 50; ++i)
    t.appendMessage(i % 2 ? Qt::AlignRight : Qt::AlignLeft, Qt::red, QStringLiteral("header %1").arg(i),
                    QStringLiteral("text %1 ").arg(i) + QString(20, QLatin1Char('x')));
  QTextDocument* doc = edit.document();
  EXPECT_LE(doc->characterCount(), 300);
  EXPECT_EQ(doc->blockCount() % 2, 0);  // header and text always go together
  const QTextBlock first = doc->firstBlock();
  EXPECT_TRUE(first.text().startsWith(QStringLiteral("header ")));
  const int n = first.text().mid(7).toInt();
  EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, n % 2 ? Qt::AlignRight : Qt::AlignLeft);
  EXPECT_EQ(doc->lastBlock().text(), QStringLiteral("text 49 ") + QString(20, QLatin1Char('x')));

  // A single message larger than the pane keeps its beginning.
  t.appendMessage(Qt::AlignLeft, Qt::red, QStringLiteral("big"), QString(1000, QLatin1Char('y')));
  EXPECT_LE(doc->characterCount(), 300);
  EXPECT_EQ(doc->firstBlock().text(), QStringLiteral("big"));

  // So does a header (a sender's address) larger than the pane.
  t.appendMessage(Qt::AlignRight, Qt::blue, QString(100000, QLatin1Char('h')), QStringLiteral("text"));
  EXPECT_LE(doc->characterCount(), 300);
  EXPECT_TRUE(doc->firstBlock().text().startsWith(QStringLiteral("hhh")));
}

// Line breaking must find a break point within a few characters wherever it stands, or laying out
// a long word costs time quadratic in its length.
TEST(Transcript, LongRunWithoutSpacesGetsBreakPointsAndIsCopiedAsReceived) {
  TranscriptView view;
  Transcript t(&view);
  const QString unbroken(50000, QLatin1Char('x'));  // fits the pane with its break points
  const QString words = QStringLiteral("a short line with ordinary words");
  t.appendMessage(Qt::AlignRight, Qt::blue, QStringLiteral("header"), unbroken);
  t.appendMessage(Qt::AlignLeft, Qt::red, QStringLiteral("header"), words);

  const QString shown = view.document()->findBlockByNumber(1).text();
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
  qsizetype previous = 0, widest = 0;
  while (breaks.toNextBoundary() >= 0) {
    widest = qMax(widest, breaks.position() - previous);
    previous = breaks.position();
  }
  EXPECT_LE(widest, 16);
  EXPECT_EQ(withoutBreakPoints(shown), unbroken);
  EXPECT_EQ(view.document()->findBlockByNumber(3).text(), words);  // ordinary text as it was

  view.selectAll();
  std::unique_ptr<QMimeData> copied(view.copiedSelection());
  EXPECT_EQ(copied->text(), QStringLiteral("header\n") + unbroken + QStringLiteral("\nheader\n") + words);
}

// The view draws each line at its message's alignment: the sender's on the left, the received on
// the right, notes in the middle.
TEST(Transcript, EachLineIsDrawnAtItsAlignment) {
  TranscriptView view;
  view.resize(400, 200);
  Transcript t(&view);
  view.show();
  t.appendNote(Qt::AlignLeft, Qt::red, QStringLiteral("left"));
  t.appendNote(Qt::AlignRight, Qt::blue, QStringLiteral("right"));
  t.appendNote(Qt::AlignCenter, Qt::darkGreen, QStringLiteral("centre"));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !t.settling(); }));
  const QImage shown = view.viewport()->grab().toImage();
  const QRgb paper = shown.pixel(shown.width() - 1, shown.height() - 1);
  struct Ink {
    int left = -1, right = -1;
  };
  const auto inkOf = [&](int blockNumber) {
    const QRect line = view.cursorRect(QTextCursor(view.document()->findBlockByNumber(blockNumber)));
    Ink ink;
    for (int y = qMax(0, line.top()); y <= qMin(shown.height() - 1, line.bottom()); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if (shown.pixel(x, y) != paper) {
          if (ink.left < 0 || x < ink.left) ink.left = x;
          ink.right = qMax(ink.right, x);
        }
    return ink;
  };
  const int width = shown.width();
  const Ink left = inkOf(0), right = inkOf(1), centre = inkOf(2);
  ASSERT_GE(left.left, 0);
  ASSERT_GE(right.left, 0);
  ASSERT_GE(centre.left, 0);
  EXPECT_LT(left.left, 12);
  EXPECT_LT(left.right, width / 2);
  EXPECT_GT(right.right, width - 12);
  EXPECT_GT(right.left, width / 2);
  EXPECT_LE(qAbs((centre.left + centre.right) / 2 - width / 2), 8);
}

// The time stamps' clock and the day separators' date agree with the C library's local time, also in zones whose offset
// is not a whole hour and right after the zone changes.
TEST(conversation, TimeStampsAreTheLocalTimeOfDay) {
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  for (const char* zone : {"UTC0", "Europe/Moscow", "Asia/Kathmandu", "America/St_Johns", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    // Without the zone files every zone would read as UTC and nothing would be shown.
    if (std::string(zone) != "UTC0") {
      EXPECT_NE(QDateTime::currentDateTime().offsetFromUtc(), 0);
    }
    const QTime expected = QTime::currentTime();
    const QTime shown = localTimeNow();
    // The two readings may straddle a second (or midnight).
    const int apart = std::abs(expected.msecsTo(shown));
    EXPECT_TRUE(apart < 2000 || apart > 86400000 - 2000)
        << expected.toString().toStdString() << " " << shown.toString().toStdString();
    // The day separators' date, also where it is not UTC's (Kiritimati is 14 hours ahead).
    const QDate dayBefore = QDate::currentDate();
    const QDate day = localDateNow();
    EXPECT_TRUE(day == dayBefore || day == QDate::currentDate()) << day.toString().toStdString();
  }
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
