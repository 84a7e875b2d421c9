// The conversation pane: plain text only, a full pane drops its oldest messages, long words break.
#include "app/transcript.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <memory>

TEST(conversation, MarkupIsShownNotInterpreted) {
  QTextEdit edit;
  TTranscript t(&edit);
  const QString hostile =
      QStringLiteral("<b>bold</b><img src=\"http://127.0.0.1:1/x.png\"><a href=\"x\">link</a>&amp;");
  t.AppendMessage(Qt::AlignRight, Qt::blue, QStringLiteral("<i>sender</i>"), hostile);
  EXPECT_EQ(edit.document()->blockCount(), 2);
  EXPECT_EQ(edit.document()->findBlockByNumber(0).text(), QStringLiteral("<i>sender</i>"));
  EXPECT_EQ(edit.document()->findBlockByNumber(1).text(), hostile);
  const QString html = edit.toHtml();
  EXPECT_FALSE(html.contains(QStringLiteral("<img")));
  EXPECT_FALSE(html.contains(QStringLiteral("<a href")));
}

TEST(conversation, FullPaneDropsTheOldestMessagesWhole) {
  QTextEdit edit;
  TTranscript t(&edit, 300);
  for (int i = 0; i < 50; ++i)
    t.AppendMessage(i % 2 ? Qt::AlignRight : Qt::AlignLeft, Qt::red, QStringLiteral("header %1").arg(i),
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
  t.AppendMessage(Qt::AlignLeft, Qt::red, QStringLiteral("big"), QString(1000, QLatin1Char('y')));
  EXPECT_LE(doc->characterCount(), 300);
  EXPECT_EQ(doc->firstBlock().text(), QStringLiteral("big"));

  // So does a header (a sender's address) larger than the pane.
  t.AppendMessage(Qt::AlignRight, Qt::blue, QString(100000, QLatin1Char('h')), QStringLiteral("text"));
  EXPECT_LE(doc->characterCount(), 300);
  EXPECT_TRUE(doc->firstBlock().text().startsWith(QStringLiteral("hhh")));
}

// Line breaking must find a break point within a few characters wherever it stands, or laying out
// a long word costs time quadratic in its length.
TEST(Transcript, LongRunWithoutSpacesGetsBreakPointsAndIsCopiedAsReceived) {
  TTranscriptView view;
  TTranscript t(&view);
  const QString unbroken(50000, QLatin1Char('x'));  // fits the pane with its break points
  const QString words = QStringLiteral("a short line with ordinary words");
  t.AppendMessage(Qt::AlignRight, Qt::blue, QStringLiteral("header"), unbroken);
  t.AppendMessage(Qt::AlignLeft, Qt::red, QStringLiteral("header"), words);

  const QString shown = view.document()->findBlockByNumber(1).text();
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
  qsizetype previous = 0, widest = 0;
  while (breaks.toNextBoundary() >= 0) {
    widest = qMax(widest, breaks.position() - previous);
    previous = breaks.position();
  }
  EXPECT_LE(widest, 16);
  EXPECT_EQ(WithoutBreakPoints(shown), unbroken);
  EXPECT_EQ(view.document()->findBlockByNumber(3).text(), words);  // ordinary text as it was

  view.selectAll();
  std::unique_ptr<QMimeData> copied(view.CopiedSelection());
  EXPECT_EQ(copied->text(), QStringLiteral("header\n") + unbroken + QStringLiteral("\nheader\n") + words);
}
