// Browsing a kept conversation in the window: older pages as the user scrolls up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include "app/conversation_pages.h"
#include "app/conversation_pane.h"
#include "app/conversation_search_bar.h"
#include "app/history_actions.h"
#include "app/history_search_dialog.h"
#include "app/history_texts.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;

namespace {

const QStringList kAccount{QStringLiteral("--mail"), QStringLiteral("user@example.com")};
const QString kBob = QStringLiteral("bob@mail.ru");

// Tests fill the store directly through keep, open the contact in a real window and read the
// transcript back as plain text. The server is needed only for signing in and for messages that
// must arrive live.
class HistoryBrowsingTest : public AppTest {
 protected:
  LoopbackServer m_server;

  // The window gets a fixed size and is really shown because the tests depend on layout: the
  // scroll bar's range, the first visible block and keyboard focus.
  void SetUp() override {
    makeSignedInForm(m_server, kAccount);
    m_form->resize(860, 498);
    m_form->show();
  }

  QString shown() const { return m_form->conversationPane()->transcriptView()->toPlainText(); }

  // count messages from contact, "<prefix> 0" the oldest, a minute apart and ending now; their ids.
  QList<qint64> keep(const QString& contact, int count, const QString& prefix = QStringLiteral("message")) {
    return keep(contact, count, [&](int i) { return prefix + QStringLiteral(" %1").arg(i); });
  }
  // Tests use the result by message number, so ids[150] must be message 150. That relies on page
  // answering oldest first.
  QList<qint64> keep(const QString& contact, int count, const std::function<QString(int)>& textOf) {
    history::HistoryStore* store = m_form->history().store();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
      history::Message message;
      message.contact = contact;
      message.text = textOf(i);
      // With a count of 250, message 0 is dated 250 minutes ago and message 249 one minute ago. No
      // kept message is dated in the future, so one arriving live comes after them.
      message.arrivedAt = now.addSecs(60 * (i - count));
      store->storeIncoming(message, false);
    }
    store->flushNow();
    QList<qint64> ids;
    for (const history::Message& m : store->page(contact, 0, count)) ids << m.id;
    return ids;
  }

  // Types text as key presses (QTest's key clicks know only Latin letters).
  static void type(QWidget* into, const QString& text) {
    // One event goes out per UTF-16 unit, so a character outside the basic plane would arrive as
    // two halves. sendEvent returns after the widget has handled the key, which lets tests check
    // the outcome without pumping.
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(into, &press);
    }
  }

  // How many blocks below the top of the view the message tagged id begins (negative: above).
  int blocksFromTop(qint64 id) {
    // Block numbers shift when older messages are put in front, so only the distance from the
    // first visible block says whether the view stayed in place.
    return m_form->conversation().taggedBlock(id).blockNumber() -
           m_form->conversationPane()->transcriptView()->topBlock().blockNumber();
  }
};

// The 250 messages come in steps of a hundred: 150 to 249 on opening, 50 to 149 after the first
// scroll to the top, then the remaining 0 to 49.
TEST_F(HistoryBrowsingTest, ScrollingToTheTopLoadsThePageBeforeAndKeepsTheViewWhereItWas) {
  const QList<qint64> ids = keep(kBob, 250);
  m_form->showContact(kBob);
  // The scroll position means nothing until the view has settled, so each check or move of the bar
  // waits for that first.
  ASSERT_TRUE(pumpUntil([&] { return !m_form->conversation().settling(); }));
  EXPECT_TRUE(shown().contains(QStringLiteral("message 249")));
  EXPECT_TRUE(shown().contains(QStringLiteral("message 150")));
  EXPECT_FALSE(shown().contains(QStringLiteral("message 149")));
  QScrollBar* bar = m_form->conversationPane()->transcriptView()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("message 50\n")); }));
  ASSERT_TRUE(pumpUntil([&] { return !m_form->conversation().settling(); }));
  EXPECT_FALSE(shown().contains(QStringLiteral("message 49\n")));
  // What was at the top is there still, with a line of what came before above it.
  EXPECT_GE(blocksFromTop(ids[150]), 0);
  // Message 150 was the oldest one shown before the load. Up to two blocks may stand above it, but
  // it must not have slipped out over the top edge.
  EXPECT_LE(blocksFromTop(ids[150]), 2);
  EXPECT_GT(bar->value(), 0);

  bar->setValue(0);
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("message 0\n")); }));
  EXPECT_FALSE(m_form->pages().hasOlder());
  // Each kept text holds "message " once, so a page loaded twice would push the count over 250 and
  // a gap would lower it.
  EXPECT_EQ(shown().count(QStringLiteral("message ")), 250);
  // With everything shown, the top stays the top.
  ASSERT_TRUE(pumpUntil([&] { return !m_form->conversation().settling(); }));
  bar->setValue(0);
  // Nothing should happen here, so there is no condition to wait for. The 50 ms give an unwanted
  // load or scroll correction time to show itself.
  pumpFor(50);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(HistoryBrowsingTest, AMessageArrivingWhileOlderPagesAreShownKeepsThemAll) {
  // More than the pane's budget of characters in two pages.
  keep(kBob, 150, QString(600, QLatin1Char('x')) + QStringLiteral(" message"));
  // The 150 texts of a little over 600 characters make about 91,000 in all. Opening shows the
  // newest hundred, and one loadOlder brings the other 50, so nothing older is left.
  m_form->showContact(kBob);
  ASSERT_TRUE(m_form->pages().loadOlder());
  EXPECT_FALSE(m_form->pages().hasOlder());
  // This message comes over the connection, not through keep, because adding a live message is the
  // moment when old text could be trimmed from the view. Message 0 would be the first to go.
  m_server.send(packetOf(protocol::MessageAck{7, 0, "bob@mail.ru", "a new one", " ", {}}));
  ASSERT_TRUE(pumpUntil([&] { return shown().contains(QStringLiteral("a new one")); }));
  EXPECT_TRUE(shown().contains(QStringLiteral("message 0\n")));
}

TEST_F(HistoryBrowsingTest, KeptMessagesOfEarlierDaysAreHeadedByTheirOwnDayOnly) {
  // Mend: a kept message of an earlier day is shown under that day's separator alone, no longer
  // under "Сегодня" as well.
  history::HistoryStore* store = m_form->history().store();
  const QDateTime now = QDateTime::currentDateTime();
  // Two messages share the oldest day, so four messages must give three separators. A heading
  // repeated for each message would show up as a fourth.
  for (int daysAgo : {2, 2, 1, 0}) {
    history::Message message;
    message.contact = kBob;
    message.text = QStringLiteral("said %1 days ago").arg(daysAgo);
    // Days are subtracted in local time before the conversion to UTC, since the expected
    // separators are built from the local date.
    message.arrivedAt = now.addDays(-daysAgo).toUTC();
    store->storeIncoming(message, false);
  }
  store->flushNow();
  m_form->showContact(kBob);
  const QDate today = QDate::currentDate();
  QStringList separators;
  for (QTextBlock b = m_form->conversationPane()->transcriptView()->document()->firstBlock(); b.isValid();
       b = b.next()) {
    // A separator is told from a message by its centring alone, so any other centred block would
    // land in the list and fail the comparison.
    if (b.blockFormat().alignment() == Qt::AlignCenter) separators << b.text();
  }
  EXPECT_EQ(separators,
            QStringList({app::daySeparatorText(today.addDays(-2), today),
                         app::daySeparatorText(today.addDays(-1), today), app::daySeparatorText(today, today)}));
}

TEST_F(HistoryBrowsingTest, CtrlFFindsInTheConversationOlderPagesIncludedAndEscapeClosesTheBar) {
  // Three messages match "елк" whatever their case and whether they have ё or е. Messages 230 and
  // 240 are on the page first shown, while message 20 is not loaded yet.
  keep(kBob, 250, [](int i) {
    switch (i) {
      case 20: return QStringLiteral("Ёлка в лесу");
      case 230: return QStringLiteral("ЕЛКА дома");
      case 240: return QStringLiteral("новая ёлка");
      default: return QStringLiteral("message %1").arg(i);
    }
  });
  m_form->showContact(kBob);
  // A widget has focus only inside the active window, so without this the focus check on the
  // search field could fail.
  QApplication::setActiveWindow(m_form.get());
  m_form->conversationPane()->transcriptView()->setFocus();
  QTest::keyClick(m_form->conversationPane()->transcriptView(), Qt::Key_F, Qt::ControlModifier);
  ConversationSearchBar* bar = m_form->conversationPane()->searchBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->field()->hasFocus());

  type(bar->field(), QStringLiteral("елк"));
  // Only the loaded page is counted so far. Matches are numbered from the oldest, and the search
  // starts at the newest, hence 2 of 2.
  EXPECT_EQ(bar->matchCount(), 2);
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("2 из 2"));
  EXPECT_TRUE(bar->currentText().contains(QStringLiteral("новая")));
  EXPECT_EQ(m_form->conversationPane()->transcriptView()->extraSelections().size(), 2);

  QTest::keyClick(bar->field(), Qt::Key_Return);
  EXPECT_TRUE(bar->currentText().contains(QStringLiteral("ЕЛКА")));
  // The only older match is beyond the page shown: the conversation is loaded back to it.
  QTest::keyClick(bar->field(), Qt::Key_Return);
  // The match found in message 20 becomes number 1, and messages 230 and 240 move up to 2 and 3.
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("1 из 3"));
  EXPECT_TRUE(bar->currentText().contains(QStringLiteral("Ёлка в лесу")));
  // Loading stops shortly before the match and does not run to the start. The line break matters,
  // as "message 9" alone would also be found in "message 90".
  EXPECT_FALSE(shown().contains(QStringLiteral("message 9\n")));
  // At the oldest match Return stays where it is and does not wrap to the newest. Shift+Return
  // goes the other way, towards newer ones.
  QTest::keyClick(bar->field(), Qt::Key_Return);
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("1 из 3"));
  QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("2 из 3"));

  // The letters are added to what the field holds, so the search is now for "елкzz", which no
  // message contains.
  type(bar->field(), QStringLiteral("zz"));
  EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("Не найдено"));
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->extraSelections().isEmpty());

  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->extraSelections().isEmpty());
}

TEST_F(HistoryBrowsingTest, HistorySearchListsMatchesOfEveryConversationAndOpensOneAtItsMessage) {
  const QList<qint64> bobs = keep(kBob, 300, [](int i) {
    return i == 10 ? QStringLiteral("Купил ёлку\nвчера") : QStringLiteral("message %1").arg(i);
  });
  // Carol's three messages are one to three minutes old, while bob's match, number 10 of 300, is
  // 290 minutes old. Newest first therefore puts hers in rows 0 to 2 and his in row 3.
  keep(QStringLiteral("carol@mail.ru"), 3, [](int i) { return QStringLiteral("ЁЛКУ нарядили %1").arg(i); });
  apptest::menuAction(*m_form, "HistorySearchItem")->trigger();
  HistorySearchDialog* search = m_form->historySearch();
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(search->isVisible());
  search->field()->setText(QStringLiteral("елку"));
  search->search();
  QTreeWidget* results = search->results();
  ASSERT_EQ(results->topLevelItemCount(), 4);
  // Newest first: contact, time, the matching line.
  EXPECT_EQ(results->topLevelItem(0)->text(0), QStringLiteral("carol@mail.ru"));
  EXPECT_EQ(results->topLevelItem(0)->text(2), QStringLiteral("ЁЛКУ нарядили 2"));
  EXPECT_EQ(results->topLevelItem(3)->text(0), kBob);
  EXPECT_EQ(results->topLevelItem(3)->text(2), QStringLiteral("Купил ёлку вчера"));
  EXPECT_FALSE(results->topLevelItem(3)->text(1).isEmpty());

  // What is typed is only words: FTS5's operators, quotes and column filters change nothing.
  // As operators "body:" would keep every match and NOT would keep bob's; as words they are wanted too.
  const std::pair<QString, int> inputs[] = {
      {QStringLiteral("\"елку"), 4},          {QStringLiteral("елку*"), 4},
      {QStringLiteral("(елку)"), 4},          {QStringLiteral("^елку -"), 4},
      {QStringLiteral("body:елку"), 0},       {QStringLiteral("елку NOT нарядили"), 0},
      {QStringLiteral("елку OR message"), 0},
  };
  // For example, "елку OR message" finds nothing because no message holds all three words. As an
  // operator, OR would also have brought in bob's 299 other messages.
  for (const auto& [typed, count] : inputs) {
    search->field()->setText(typed);
    search->search();
    EXPECT_EQ(results->topLevelItemCount(), count) << typed.toStdString();
  }

  // The last input left the list empty, so the search must run again before row 3 can be chosen.
  // This time ё is typed, which has to match as е did.
  search->field()->setText(QStringLiteral("ёлку"));
  search->search();
  search->choose(3);
  EXPECT_EQ(m_form->recipient(), kBob);
  ASSERT_TRUE(pumpUntil([&] { return !m_form->conversation().settling(); }));
  // The newest message is shown along with message 10, so opening an old match does not cut the
  // conversation off from its end.
  EXPECT_TRUE(shown().contains(QStringLiteral("message 299")));
  const int below = blocksFromTop(bobs[10]);
  EXPECT_GE(below, 0);
  EXPECT_LE(below, 2);
}

TEST_F(HistoryBrowsingTest, TheContactMenuExportsAConversationAsTextOrHtmlAndDeletesItAfterAsking) {
  keep(kBob, 2,
       [](int i) { return i == 0 ? QStringLiteral("<b>bold</b> & \"co\"\nline two") : QStringLiteral("plain"); });
  keep(QStringLiteral("carol@mail.ru"), 1);
  m_form->kestrix().OnContact(nullptr, 0, "bob@mail.ru", "", OnLine, clNormal);
  selectShown(*m_form, 0);
  QTemporaryDir out;
  // A file that can't be opened reads as an empty string, so a failed export shows up in the
  // checks on its content.
  const auto read = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };

  EXPECT_EQ(m_form->contacts().prepareContactMenu(QPoint(), true).address, kBob);
  m_dialogs.savePath = out.filePath(QStringLiteral("bob.txt"));
  m_dialogs.saveFilter = QStringLiteral("Текст (*.txt)");
  m_form->contacts().exportHistoryAction()->trigger();
  // One message must be one line. The first text has a line break of its own, which is written as
  // ↵; left as it is, it would give three lines.
  const QStringList lines = read(m_dialogs.savePath).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" bob@mail.ru: <b>bold</b> & \"co\"↵line two")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" bob@mail.ru: plain")));
  EXPECT_TRUE(m_dialogs.saveSuggestions.last().endsWith(QStringLiteral("/bob@mail.ru.txt")));

  m_dialogs.savePath = out.filePath(QStringLiteral("bob.html"));
  m_dialogs.saveFilter = QStringLiteral("HTML (*.html *.htm)");
  m_form->contacts().exportHistoryAction()->trigger();
  const QString html = read(m_dialogs.savePath);
  EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;co&quot;<br>line two")));
  EXPECT_FALSE(html.contains(QStringLiteral("<b>bold")));

  // Cancelled: nothing written, nothing said.
  m_dialogs.savePath.clear();
  m_form->contacts().exportHistoryAction()->trigger();
  EXPECT_TRUE(m_dialogs.messages.isEmpty());

  // The conversation is opened before deletion so that the last check can tell whether the window
  // drops the text along with the store.
  m_form->showContact(kBob);
  m_dialogs.confirmAnswer = false;
  m_form->contacts().deleteHistoryAction()->trigger();
  ASSERT_EQ(m_dialogs.questions.size(), 1);
  EXPECT_TRUE(m_dialogs.questions[0].contains(kBob));
  EXPECT_EQ(m_form->history().store()->messageCount(kBob), 2);
  m_dialogs.confirmAnswer = true;
  m_form->contacts().deleteHistoryAction()->trigger();
  EXPECT_EQ(m_form->history().store()->messageCount(kBob), 0);
  EXPECT_EQ(m_form->history().store()->messageCount(QStringLiteral("carol@mail.ru")), 1);
  EXPECT_FALSE(shown().contains(QStringLiteral("plain")));
}

// Characters such as slashes and spaces become underscores, and so does a leading dot, while later
// dots stay. Thus "../../etc/passwd" first gives ".._.._etc_passwd" and then "_._.._etc_passwd".
// An empty contact falls back to "history".
TEST(HistoryActionsNames, TheSuggestedFileNameKeepsOnlySafeCharacters) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("bob@mail.ru"), QStringLiteral("bob@mail.ru.txt")},
      {QStringLiteral("../../etc/passwd"), QStringLiteral("_._.._etc_passwd.txt")},
      {QStringLiteral(".hidden"), QStringLiteral("_hidden.txt")},
      {QStringLiteral("a b/c\\d"), QStringLiteral("a_b_c_d.txt")},
      {QString(), QStringLiteral("history.txt")},
  };
  for (const auto& [contact, name] : cases)
    EXPECT_EQ(HistoryActions::suggestedFileName(contact), name) << contact.toStdString();
}

}  // namespace
