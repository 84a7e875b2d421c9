// Texts that come from the network reach the screen as plain text on every path that is not the
// transcript: the real message box (the error guard and the component's boxes) and the status
// bar's panels and their tool tips. Markup in them is shown, never rendered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextDocumentFragment>

#include "app/qt_services.h"
#include "tests/app/app_fixture.h"
#include "tests/app/line_server.h"
#include "tests/app/real_box.h"

using namespace apptest;

namespace {

// What a tool tip shows: Qt renders it as markup exactly when it looks like markup.
QString shownTip(const QString& tip) {
  return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

}  // namespace

TEST(PlainText, ErrorGuardShowsAPortTextFromTheNetworkAsItStands) {
  LineServer redirector("host:<b>x</b>\n");
  FakeSound sound;
  QtDialogs real;
  QTemporaryDir dir;
  MainWindow form(
      makeSettings({"--redirector", QStringLiteral("127.0.0.1:%1").arg(redirector.port()), "--avatar-dir", dir.path()}),
      AppServices{real, sound});
  const SeenBox box = readBoxOpenedBy([&] { guarded(real, &form, [&] { form.sessionView().startUp(); })(); });
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, QStringLiteral("'<b>x</b>' is not a valid integer value"));
  EXPECT_EQ(box.title, appTitle());
  EXPECT_EQ(box.boxFormat, Qt::PlainText);
  EXPECT_EQ(box.labelFormat, Qt::PlainText);
}

TEST(PlainText, ComponentBoxesShowMarkupAsText) {
  QtDialogs real;
  const QString text = QStringLiteral("SystemMessage<a href=\"http://127.0.0.1/\">x</a>  <img src=\"y\">\r\nline 2");
  const SeenBox box = readBoxOpenedBy([&] { real.showMessage(nullptr, text); });
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, QStringLiteral("SystemMessage<a href=\"http://127.0.0.1/\">x</a>  <img src=\"y\">\nline 2"));
  EXPECT_EQ(box.labelFormat, Qt::PlainText);
}

TEST_F(AppTest, StatusPanelsAndTheirTipsShowMarkupAsText) {
  makeForm();
  const QString contact = QStringLiteral("<b>bold</b>&amp;@host.test");
  m_form->kestrix().OnContact(nullptr, 0, contact.toStdString(), "", OnLine, clNormal);
  selectShown(*m_form, 0);
  m_form->contactsController().chooseContact();
  m_form->mainStatusBar()->showNotice(QStringLiteral("Аватар: <font color=red>HTTP/1.1 404</font>"), true);

  const QList<QLabel*> panels = m_form->mainStatusBar()->findChildren<QLabel*>();
  ASSERT_EQ(panels.size(), 3);
  const QString expected[3] = {QStringLiteral("Аватар: <font color=red>HTTP/1.1 404</font>"), QString(), contact};
  for (int i = 0; i < 3; ++i) {
    if (i == 1) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(panels[i]->textFormat(), Qt::PlainText);
    EXPECT_EQ(panels[i]->text(), expected[i]);
    EXPECT_EQ(shownTip(panels[i]->toolTip()), expected[i]);
  }
  // What startUp shows from a redirector's line, and what it shows again once the notice is over.
  m_form->mainStatusBar()->setPanelText(0, QStringLiteral("Host <i>h</i>  Port 2041"));
  EXPECT_EQ(shownTip(panels[0]->toolTip()), QStringLiteral("Host <i>h</i>  Port 2041"));
}
