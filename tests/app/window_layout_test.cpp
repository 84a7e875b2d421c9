// The window's look: it opens at its designed size, its panes and list grow with it, no text of
// the status bar or the About box is cut, and its pictures are sharp at 200 %.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>

#include "app/about_box.h"
#include "app/conversation_pane.h"
#include "app/status_panel.h"
#include "app/window_placement.h"
#include "tests/app/app_fixture.h"
#include "tests/support/pump.h"

using apptest::AppTest;
using apptest::makeSettings;

namespace {

// Shown, with every layout request handled.
void showAndSettle(QWidget* window) {
  window->show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

bool textFits(const QLabel* label) {
  return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

}  // namespace

TEST_F(AppTest, OpensAtTheDesignedSizeAndGrowsWithTheWindow) {
  makeForm();
  showAndSettle(m_form.get());
  EXPECT_EQ(m_form->size(), QSize(860, 498));
  // The designed places at the designed size.
  // The splitter's handle stands between the two sides.
  const int handle = m_form->columnsSplitter()->handleWidth();
  EXPECT_NEAR(m_form->contacts().width(), 348, handle);
  EXPECT_NEAR(m_form->conversationPane()->width(), 512, handle);
  EXPECT_EQ(m_form->contacts().tree().geometry().topLeft(), QPoint(112, 0));
  EXPECT_NEAR(m_form->contacts().tree().width(), 233, handle);
  EXPECT_NEAR(m_form->conversationPane()->transcriptView()->width(), 510, handle);
  // The transcript gets the room, the input about a quarter of the height.
  const auto inputShare = [&] {
    return double(m_form->conversationPane()->inputEdit()->height()) /
           (m_form->conversationPane()->transcriptView()->height() + m_form->conversationPane()->inputEdit()->height());
  };
  EXPECT_NEAR(inputShare(), 0.25, 0.05);
  EXPECT_EQ(m_form->contacts().contactAvatar()->geometry(), QRect(0, 0, 89, 89));
  EXPECT_EQ(m_form->contacts().ownAvatar()->geometry(), QRect(0, 232, 89, 89));
  EXPECT_EQ(m_form->contacts().addContactButton()->x(), 112);
  EXPECT_EQ(m_form->contacts().addContactButton()->geometry().bottom(), m_form->contacts().height() - 3);

  const QSize transcript = m_form->conversationPane()->transcriptView()->size(),
              input = m_form->conversationPane()->inputEdit()->size(), list = m_form->contacts().tree().size();
  m_form->resize(1400, 900);
  QApplication::processEvents();
  EXPECT_EQ(m_form->size(), QSize(1400, 900));
  EXPECT_GT(m_form->conversationPane()->transcriptView()->width(), transcript.width() + 300);
  EXPECT_GT(m_form->conversationPane()->transcriptView()->height(), transcript.height() + 150);
  EXPECT_GT(m_form->conversationPane()->inputEdit()->height(), input.height() + 50);
  EXPECT_NEAR(inputShare(), 0.25, 0.05);
  EXPECT_GT(m_form->contacts().tree().height(), list.height() + 350);
  EXPECT_GE(m_form->contacts().tree().width(), list.width());
  // The button stays under the list, the panes fill the conversation side.
  EXPECT_EQ(m_form->contacts().addContactButton()->y(), m_form->contacts().tree().geometry().bottom() + 1);
  EXPECT_EQ(m_form->conversationPane()
                ->inputEdit()
                ->mapTo(m_form->conversationPane(), m_form->conversationPane()->inputEdit()->rect().bottomLeft())
                .y(),
            m_form->conversationPane()->height() - 2);
}

// Mend: a panel is as wide as its text measures in fractions of a pixel, as it is painted, so a text
// that has the room is never drawn shortened by a rounded width.
TEST_F(AppTest, StatusPanelsShowTheirWholeTextAtBothSizes) {
  makeForm({QStringLiteral("--redirector"), QStringLiteral("127.0.0.1:1")});
  showAndSettle(m_form.get());
  const QStringList panel0{
      QStringLiteral("Host 255.255.255.255  Port 65535"),
      QStringLiteral("Аватар: нет ответа от сервера аватаров за 15000 мс"),
      QStringLiteral("Аватар: HTTP/1.1 404 Not Found"),
      QStringLiteral("Аватар: картинка больше 1048576 байт"),
      QStringLiteral("Ошибка 4: пакет не получен целиком, 255.255.255.255:65535"),
  };
  const QStringList panel1{QStringLiteral("Не в сети"), QStringLiteral("Отошёл"), QStringLiteral("Невидимый"),
                           QStringLiteral("Непрочитанных писем: 4294967295")};
  const QStringList panel2{QStringLiteral("Собеседник печатает…"),
                           QStringLiteral("somebody.with.a.long.name@kestrix.test")};
  for (const QSize size : {QSize(860, 498), QSize(1400, 900)}) {
    m_form->resize(size);
    for (int panel = 0; panel < 3; ++panel) {
      // The other panels hold what they usually hold.
      m_form->mainStatusBar()->setPanelText(0, panel0.first());
      m_form->mainStatusBar()->setPanelText(1, panel1.first());
      m_form->mainStatusBar()->setPanelText(2, panel2.last());
      for (const QString& text : panel == 0 ? panel0 : panel == 1 ? panel1 : panel2) {
        m_form->mainStatusBar()->setPanelText(panel, text);
        QApplication::processEvents();
        const auto* label = m_form->mainStatusBar()->findChildren<StatusPanel*>().at(panel);
        EXPECT_FALSE(label->clipped()) << size.width() << " panel " << panel << ": " << text.toStdString();
      }
    }
    EXPECT_EQ(m_form->size(), size);  // a long text never widens the window
  }
  // Designed widths while the texts are short.
  m_form->resize(860, 498);
  for (int panel = 0; panel < 3; ++panel) m_form->mainStatusBar()->setPanelText(panel, QStringLiteral("В сети"));
  QApplication::processEvents();
  const auto panels = m_form->mainStatusBar()->findChildren<StatusPanel*>();
  EXPECT_EQ(panels.at(0)->width(), 300);
  EXPECT_EQ(panels.at(1)->width(), 150);
}

TEST(AboutBoxLook, LongAddressAndCreditLinesAreShownWhole) {
  apptest::FakeDialogs dialogs;
  const startup::Settings settings =
      makeSettings({QStringLiteral("--author"), QStringLiteral("the.author.of.this.program@kestrix.example.org"),
                    QStringLiteral("--credit1"), QStringLiteral("Сделано с любовью для всех, кто пишет друзьям"),
                    QStringLiteral("--credit2"), QStringLiteral("Copyright (c) 2026 the Kestrix developers")});
  AboutBox box(settings, dialogs);
  showAndSettle(&box);
  EXPECT_GE(box.width(), 298);
  EXPECT_GE(box.height(), 213);
  for (const QLabel* label : {box.productName, box.version, box.authorLink, box.comments, box.copyright}) {
    EXPECT_TRUE(textFits(label)) << label->objectName().toStdString();
    EXPECT_TRUE(box.framePanel->contentsRect().contains(label->geometry())) << label->objectName().toStdString();
  }
  EXPECT_TRUE(box.rect().contains(box.okButton->geometry()));

  // The designed size while the texts are short.
  AboutBox small(makeSettings({QStringLiteral("--author"), QStringLiteral("a@b.c")}), dialogs);
  showAndSettle(&small);
  EXPECT_EQ(small.size(), QSize(298, 213));
}

TEST_F(AppTest, IconAndGlyphHavePicturesForTwiceTheResolution) {
  makeForm();
  const QPixmap icon = m_form->windowIcon().pixmap(QSize(16, 16), 2.0);
  EXPECT_EQ(icon.devicePixelRatio(), 2.0);
  EXPECT_EQ(icon.width(), 32);
  const QPixmap glyph =
      m_form->contacts().addContactButton()->icon().pixmap(m_form->contacts().addContactButton()->iconSize(), 2.0);
  EXPECT_EQ(glyph.devicePixelRatio(), 2.0);
  EXPECT_EQ(glyph.width(), 28);
}

// Mend: in a small window the conversation keeps more room than the contact list, in a large one
// the input stays about a quarter of the height; the size, the place and the splitters come back
// after a restart.
TEST_F(AppTest, SplittersGiveTheConversationTheRoomAndAreRemembered) {
  makeForm();
  showAndSettle(m_form.get());
  m_form->resize(640, 400);
  QApplication::processEvents();
  EXPECT_GT(m_form->conversationPane()->width(), m_form->contacts().width());
  m_form->resize(1920, 1080);
  QApplication::processEvents();
  EXPECT_LT(m_form->conversationPane()->inputEdit()->height(),
            m_form->conversationPane()->transcriptView()->height() / 2);

  QTemporaryDir dir;
  const WindowPlacement placement(dir.filePath(QStringLiteral("window.conf")));
  const auto splittersOf = [](MainWindow& window) {
    return QList<QSplitter*>{window.columnsSplitter(), window.conversationPane()->splitter()};
  };
  m_form->resize(1000, 700);
  QApplication::processEvents();
  m_form->columnsSplitter()->setSizes({700, 300});
  m_form->conversationPane()->splitter()->setSizes({400, 200});
  QApplication::processEvents();
  const QList<int> columns = m_form->columnsSplitter()->sizes(), rows = m_form->conversationPane()->splitter()->sizes();
  placement.save(*m_form, splittersOf(*m_form));

  MainWindow again(makeSettings({}), m_services);
  placement.restore(again, splittersOf(again));
  showAndSettle(&again);
  EXPECT_EQ(again.size(), QSize(1000, 700));
  EXPECT_EQ(again.columnsSplitter()->sizes(), columns);
  EXPECT_EQ(again.conversationPane()->splitter()->sizes(), rows);
}

// Mend: in a wide window the conversation gets the room; the contact side stops growing at a width a
// contact list can use, whether the window opens that wide or is widened later.
TEST_F(AppTest, AWideWindowGivesTheRoomToTheConversation) {
  makeForm();
  showAndSettle(m_form.get());
  for (const QSize size : {QSize(1920, 1080), QSize(1280, 720)}) {
    m_form->resize(size);
    QApplication::processEvents();
    EXPECT_GE(m_form->conversationPane()->width(), 2 * m_form->contacts().width()) << size.width();
    EXPECT_GE(m_form->contacts().width(), 348) << size.width();  // never narrower than designed
  }
}
