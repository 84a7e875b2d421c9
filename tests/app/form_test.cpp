// The main window's handlers driven directly and through a loopback server: online list, the
// transcript lines, the message boxes, the mailbox line, the menus, and the mends of faults.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTextBlock>
#include <QTextDocument>

#include "app/about_box.h"
#include "app/login_dialog.h"
#include "kestrix_version.h"
#include "platform/str_to_int.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/app/line_server.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;
using protocol::toWire;

namespace {

// What the tests compare of one transcript block: its text, its horizontal alignment and the
// colour of its first piece of text.
struct Line {
  QString text;
  Qt::Alignment alignment;
  QColor colour;
};

// Reads block `index` of the document, counted from 0. The colour comes from the first fragment,
// so a block of mixed colours reports the one it starts with, and a block without text leaves the
// colour invalid. The mask drops the vertical alignment bits, which lets the result be compared
// with a plain Qt::AlignLeft or Qt::AlignRight.
Line line(QPlainTextEdit* edit, int index) {
  const QTextBlock block = edit->document()->findBlockByNumber(index);
  QColor colour;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    colour = it.fragment().charFormat().foreground().color();
    break;
  }
  return {block.text(), block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, colour};
}

// sendEvent delivers the key before it returns, so the caller can look at the emptied pane and the
// new transcript lines without running the event loop.
void pressEnter(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(target, &press);
}

// Lists the contact and selects it, as a click does.
void choose(MainWindow& form, const QString& mail) { chooseInList(form, mail); }

}  // namespace

TEST_F(AppTest, WindowAsDesigned) {
  makeForm();
  EXPECT_EQ(m_form->windowTitle(), QStringLiteral("Kestrix ") + QLatin1String(release::kVersion));
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->isReadOnly());
  QStringList names;
  // The order here is the order of the expected string below, so a new action has to be added at
  // the same place in both. The ampersands are removed for the names and counted separately on the
  // untouched text.
  for (QAction* a :
       {apptest::menuAction(*m_form, "N1"), apptest::menuAction(*m_form, "N3"), apptest::menuAction(*m_form, "N2"),
        apptest::menuAction(*m_form, "N4"), apptest::menuAction(*m_form, "N5"), apptest::menuAction(*m_form, "N6"),
        apptest::menuAction(*m_form, "InvisibleItem"), apptest::menuAction(*m_form, "N7"),
        apptest::menuAction(*m_form, "N8"), apptest::menuAction(*m_form, "N9"),
        m_form->contacts().removeContactAction(), m_form->contacts().requestAuthorizationAction(),
        m_form->contacts().addContactAction()}) {
    names << a->objectName() + QLatin1Char('=') + QString(a->text()).remove(QLatin1Char('&'));
    EXPECT_EQ(a->text().count(QLatin1Char('&')), 1) << a->objectName().toStdString();  // a mnemonic each
  }
  EXPECT_EQ(names.join(QLatin1Char(',')),
            QStringLiteral("N1=Файл,N3=Новый аккаунт,N2=Выход,N4=Статус,N5=В сети,N6=Отошёл,InvisibleItem=Невидимый,"
                           "N7=Не в сети,N8=!?,N9=Программист,N10=Удалить,N11=Запрос на авторизацию,"
                           "N12=Добавить контакт…"));
}

// UI automation finds the controls under their designed names, whatever the members are called.
TEST_F(AppTest, ControlsKeepTheirDesignedObjectNames) {
  makeForm();
  LoginDialog login(m_dialogs);
  AboutBox about(makeSettings({}), m_dialogs);
  // Image1 and Panel1 each occur twice, once in the main window and once in a dialog. A search by
  // object name therefore has to start from the right window.
  const std::pair<QObject*, const char*> controls[] = {
      {m_form.get(), "Form1"},
      {m_form->mainStatusBar(), "StatusBar1"},
      {&m_form->contacts(), "Panel1"},
      {m_form->contacts().contactAvatar(), "Image2"},
      {m_form->contacts().ownAvatar(), "Image1"},
      {m_form->contacts().listView(), "ListBox1"},
      {m_form->contacts().addContactButton(), "BitBtn1"},
      {m_form->conversationPane(), "Panel2"},
      {m_form->conversationPane()->transcriptView(), "RichEdit1"},
      {m_form->conversationPane()->inputEdit(), "RichEdit2"},
      {m_form->menuBar(), "MainMenu1"},
      {m_form->contacts().contactMenu(), "PopupMenu1"},
      {&login, "Form2"},
      {login.banner, "Image1"},
      {login.mailEdit, "Edit1"},
      {login.passwordEdit, "Edit2"},
      {login.connectButton, "Button1"},
      {&about, "AboutBox"},
      {about.framePanel, "Panel1"},
      {about.programIcon, "ProgramIcon"},
      {about.productName, "ProductName"},
      {about.version, "Version"},
      {about.authorLink, "Label1"},
      {about.comments, "Comments"},
      {about.copyright, "Copyright"},
      {about.okButton, "OKButton"},
  };
  for (auto [control, name] : controls) EXPECT_EQ(control->objectName(), QLatin1String(name));
  // The search goes by type as well as by name, as outside tools would look, and must end at the
  // very widget that the accessor returns.
  EXPECT_EQ(m_form->findChild<TranscriptView*>(QStringLiteral("RichEdit1")),
            m_form->conversationPane()->transcriptView());
}

TEST_F(AppTest, ReadStatusTexts) {
  makeForm();
  const std::pair<TStatusClient, const char*> rows[] = {
      {OffLine, "Не в сети"}, {OnLine, "В сети"}, {Away, "Отошёл"}, {Invisible, "Невидимый"}};
  for (auto [status, text] : rows) {
    // The preset word shows whether statusText wrote to its argument at all.
    QString got = QStringLiteral("unchanged");
    m_form->sessionView().statusText(status, got);
    EXPECT_EQ(got, QString::fromUtf8(text));
  }
  QString got = QStringLiteral("unchanged");
  // A value outside the four rows leaves the string as the caller set it, so a caller has to give
  // it a sensible value beforehand.
  m_form->sessionView().statusText(static_cast<TStatusClient>(9), got);
  EXPECT_EQ(got, QStringLiteral("unchanged"));
}

TEST_F(AppTest, OnlineListRules) {
  makeForm();
  m_form->kestrix().OnContact(nullptr, 0, "a", "", OnLine, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, "away", "", Away, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, "off", "", OffLine, clNormal);
  // Every contact of the list is listed, offline ones below the others.
  EXPECT_EQ(shownContacts(*m_form), QStringList({"a", "away", "off"}));
  const QTreeView* list = m_form->contacts().listView();
  EXPECT_TRUE(list->font().bold());
  EXPECT_TRUE(list->font().italic());
  EXPECT_EQ(list->font().pointSize(), 10);
  EXPECT_EQ(list->palette().color(QPalette::Text), QColor(0, 0x80, 0));

  // One case: the contacts put online in the order of `before`, then a single status change for
  // `mail`, then the list expected from top to bottom.
  struct Row {
    QStringList before;
    const char* mail;
    TStatusClient status;
    QStringList after;
  };
  // A contact stands in the list at most once, whatever its changes of presence; one that goes
  // offline stays, below the others.
  const Row rows[] = {
      {{"a", "b", "c"}, "a", OffLine, {"b", "c", "a"}},
      {{"a", "b"}, "z", OffLine, {"a", "b"}},
      {{"a", "b"}, "A", OffLine, {"a", "b"}},
      {{"a", "b"}, "a", Away, {"a", "b"}},
      {{"a", "b"}, "b", OnLine, {"a", "b"}},
      {{}, "away", Away, {"away"}},
      {{}, "inv", Invisible, {"inv"}},
  };
  for (const Row& row : rows) {
    // The rows share one form, so each begins by emptying the list. The contacts of `before` are
    // then added by the status change itself, which lists an unknown address that is not offline.
    m_form->contacts().model().clearContacts();
    for (const QString& mail : row.before) m_form->kestrix().OnStatusChange(nullptr, toWire(mail), OnLine);
    // Going offline moves "a" below "b" and "c", while the unknown "z" is not added. "A" must not
    // match "a": if case were ignored, that row would end as "b", "a" instead of "a", "b". Away
    // and Invisible are enough to list a new contact.
    m_form->kestrix().OnStatusChange(nullptr, row.mail, row.status);
    EXPECT_EQ(shownContacts(*m_form), row.after) << row.mail;
  }
  // Cyrillic addresses pass the code page boundary both ways.
  m_form->contacts().model().clearContacts();
  // These bytes are "кот" in code page 1251, the form in which the component hands over text; the
  // list has to show it as Unicode.
  m_form->kestrix().OnContact(nullptr, 0, "\xEA\xEE\xF2@host.test", "", OnLine, clNormal);
  EXPECT_EQ(shownContacts(*m_form), QStringList({QStringLiteral("кот@host.test")}));
}

TEST_F(AppTest, MessageBoxTextsAndMailboxLine) {
  makeForm();
  m_form->kestrix().OnSystemMessage(nullptr, 2, "sys@b.c", "hello");
  m_form->kestrix().OnMailBoxStatusNew(nullptr, 3, "boss@b.c", "Subj", 77);
  // Both numbers are above the largest signed 32-bit value, so a conversion through int anywhere
  // on the way to the box would show them as negative.
  m_form->kestrix().OnMailBoxStatusNew(nullptr, 4000000000u, "x", "y", 4294967295u);
  // A refused addition is said in the add dialog, not in a bare box.
  m_form->kestrix().OnAddContactError(nullptr, 0, 0, "", "", 0);
  EXPECT_EQ(m_dialogs.messages,
            QStringList({QStringLiteral("SystemMessagesys@b.c  hello"), QStringLiteral("boss@b.c\r\nSubj\r\n3\r\n77"),
                         QStringLiteral("x\r\ny\r\n4000000000\r\n4294967295")}));
  m_form->kestrix().OnMailBoxStatus(nullptr, 5);
  EXPECT_EQ(m_form->mainStatusBar()->panelText(1), QStringLiteral("Непрочитанных писем: 5"));
  EXPECT_TRUE(m_sound.played.isEmpty());
}

TEST_F(AppTest, ReceivedMessageLines) {
  makeForm();
  // Just the first of the two senders gets a nickname, so one header below shows the name and the
  // other falls back to the address.
  m_form->contacts().model().setNickname(QStringLiteral("a@b.c"), QStringLiteral("Аня"));
  m_form->kestrix().OnMessage(nullptr, 7, "a@b.c", "\xEF\xF0\xE8\xE2\xE5\xF2", false);
  m_form->kestrix().OnMessage(nullptr, 8, "d@e.f", "one\r\ntwo", false);
  QPlainTextEdit* pane = m_form->conversationPane()->transcriptView();
  // The first message takes two blocks, header and text. The second takes three, because its CR LF
  // splits the text into two blocks and must not leave an empty one between them.
  ASSERT_EQ(pane->document()->blockCount(), 5);
  // The eight-space indent stands before the first line of a message and is not repeated, so "two"
  // starts at the margin. The continuation still has to keep the alignment and the black colour of
  // the line before it.
  const Line expected[] = {
      {QStringLiteral("14:05:09 от Аня"), Qt::AlignRight, Qt::blue},
      {QStringLiteral("        привет"), Qt::AlignRight, Qt::black},
      {QStringLiteral("14:05:09 от d@e.f"), Qt::AlignRight, Qt::blue},
      {QStringLiteral("        one"), Qt::AlignRight, Qt::black},
      {QStringLiteral("two"), Qt::AlignRight, Qt::black},
  };
  for (int i = 0; i < 5; ++i) {
    const Line got = line(pane, i);
    EXPECT_EQ(got.text, expected[i].text) << i;
    EXPECT_EQ(got.alignment, expected[i].alignment) << i;
    EXPECT_EQ(got.colour, expected[i].colour) << i;
  }
  // The nickname heads the message; the address is in its tool tip.
  QTextCursor header(pane->document()->findBlockByNumber(0));
  // QTextCursor::charFormat describes the character before the cursor, so the cursor has to step
  // past the first character of the header to read its tool tip.
  header.movePosition(QTextCursor::NextCharacter);
  EXPECT_EQ(header.charFormat().toolTip(), QStringLiteral("a@b.c"));
  EXPECT_EQ(m_sound.played.size(), 2);
  EXPECT_TRUE(m_sound.played[0].endsWith(QStringLiteral("/Music/167.wav")));
}

// Sending, with the typing notice of another contact showing: the message still goes to the
// chosen contact, and the panel keeps naming it.
TEST_F(AppTest, SentMessageGoesToTheChosenContactWhateverThePanelShows) {
  LoopbackServer server;
  makeSignedInForm(server);
  // The Cyrillic address makes this test cover the recipient field as well as the text: both must
  // leave as code page 1251 bytes, which the packets below are compared with.
  choose(*m_form, QStringLiteral("кот@host.test"));
  EXPECT_EQ(m_form->mainStatusBar()->panelText(2), QStringLiteral("кот@host.test"));
  m_form->kestrix().OnContactBeginPrint(nullptr, 1, "other@host.test", "");
  EXPECT_EQ(m_form->mainStatusBar()->panelText(2), QStringLiteral("кот@host.test"));
  m_form->conversationPane()->inputEdit()->setPlainText(QStringLiteral("привет"));
  pressEnter(m_form->conversationPane()->inputEdit());
  EXPECT_TRUE(m_form->conversationPane()->inputEdit()->toPlainText().isEmpty());  // Enter consumed, pane emptied

  // An own message is written at once, before the server confirms anything: a red header and a
  // black text, both on the left, where received ones stand on the right.
  ASSERT_EQ(m_form->conversationPane()->transcriptView()->document()->blockCount(), 2);
  const Line header = line(m_form->conversationPane()->transcriptView(), 0),
             text = line(m_form->conversationPane()->transcriptView(), 1);
  EXPECT_EQ(header.text, QStringLiteral("Вы, 14:05:09"));
  EXPECT_EQ(header.alignment, Qt::AlignLeft);
  EXPECT_EQ(header.colour, QColor(Qt::red));
  EXPECT_EQ(text.text, QStringLiteral("  привет"));
  EXPECT_EQ(text.colour, QColor(Qt::black));
  EXPECT_EQ(m_sound.played.size(), 1);

  // Typing notice (setPlainText), message, typing notice again (the pane emptied): all to the contact.
  auto packets = server.waitForPackets(5);  // after the greeting and the login
  ASSERT_EQ(packets.size(), 5u);
  int messages = 0;
  // Counting from 2 passes over the greeting and the login. The three packets left are typing
  // notice, message, typing notice.
  for (size_t i = 2; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].header.MsgType, mrim::MRIM_CS_MESSAGE);
    const auto message = packets[i].as<protocol::Message>();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->to, "\xEA\xEE\xF2@host.test");
    // Typing notices travel in the same packet type and differ by their flags, so a zero here
    // picks out the one real message.
    if (message->flags == 0) {
      ++messages;
      EXPECT_EQ(message->text, "\xEF\xF0\xE8\xE2\xE5\xF2");
    }
  }
  EXPECT_EQ(messages, 1);
  // The end of the other contact's typing must not clear or replace the chosen name either.
  m_form->kestrix().OnContactEndPrint(nullptr, 1, "other@host.test", "");
  EXPECT_EQ(m_form->mainStatusBar()->panelText(2), QStringLiteral("кот@host.test"));
}

TEST_F(AppTest, AddContactAndPopupCommands) {
  LoopbackServer server;
  makeSignedInForm(server, {"--mail", "me@host.test"});
  // The button and the menu item open the add dialog (closed at once here: nothing is sent).
  m_form->contacts().addContactButton()->click();
  m_form->contacts().addContactAction()->trigger();
  EXPECT_EQ(m_dialogs.modals, 2);
  EXPECT_TRUE(m_dialogs.messages.isEmpty());
  // A status change from an unknown address is the short way to get a row into the list for the
  // commands below.
  m_form->kestrix().OnStatusChange(nullptr, "new@host.test", OnLine);

  // Nothing selected: the guard shows the list error, nothing is sent.
  m_form->contacts().tree().clearChoice();
  m_form->contacts().removeContactAction()->trigger();
  m_form->contacts().requestAuthorizationAction()->trigger();
  EXPECT_EQ(m_dialogs.messages, QStringList({QStringLiteral("List index out of bounds (-1)"),
                                             QStringLiteral("List index out of bounds (-1)")}));
  selectShown(*m_form, 0);
  m_form->contacts().requestAuthorizationAction()->trigger();
  auto packets = server.waitForPackets(3);
  // Greeting, login and the authorization request make three. A packet sent by the two dialogs or
  // by the two refused commands would raise the count and fail here.
  ASSERT_EQ(packets.size(), 3u);
  const auto request = packets[2].as<protocol::Message>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->flags, mrim::MESSAGE_FLAG_AUTHORIZE);
  EXPECT_EQ(request->to, "new@host.test");
  EXPECT_EQ(request->text, "777777");
  m_form->contacts().removeContactAction()->trigger();
  packets = server.waitForPackets(4);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[3].header.MsgType, mrim::MRIM_CS_MODIFY_CONTACT);
  EXPECT_EQ(shownContacts(*m_form), QStringList({"new@host.test"}));  // until the server confirms
}

// Mend: a bad port text is shown, and the start goes on as when the probe gets nothing.
TEST_F(AppTest, BadPortTextIsShownAndTheStartGoesOn) {
  // The first line has a colon too many and the second ends in CR LF. Both have a port text that
  // is not a whole number.
  for (const char* line : {"a:b:5\n", "127.0.0.1:2041\r\n"}) {
    SCOPED_TRACE(line);
    // The recorded messages outlive a round of the loop, so without this the second round would
    // also see the error of the first.
    m_dialogs.messages.clear();
    LineServer redirector(line);
    makeForm({"--redirector", QStringLiteral("127.0.0.1:%1").arg(redirector.port())});
    guarded(m_dialogs, m_form.get(), [this] { m_form->sessionView().startUp(); })();
    const std::string text(line);
    const std::string portText = text.substr(text.find(':') + 1, text.size() - text.find(':') - 2);
    const QString error = QString::fromStdString("'" + portText + "' is not a valid integer value");
    EXPECT_EQ(m_dialogs.messages, QStringList({error}));
    EXPECT_EQ(m_form->kestrix().Host, "127.0.0.1");  // the configured redirector, as before the line
    EXPECT_EQ(m_form->kestrix().Port, redirector.port());
    EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).isEmpty());
    EXPECT_EQ(m_form->kestrix().FStatus, OnLine);
    EXPECT_NE(m_form->kestrix().CurrentSocket(), nullptr);  // RequestHost led to Connect
    // The component's own redirector request went out too.
    EXPECT_TRUE(pumpUntil([&] { return redirector.accepted() >= 2; }));
  }
}

// Mend: a redirector's answer that is more than its 4 KB (a good line and more bytes after it) is
// reported as the redirector's, with its address, in a notice that goes away; the session started
// from the line is not blamed and goes on.
TEST_F(AppTest, OverlongRedirectorAnswerIsTheRedirectorsErrorNotTheSessions) {
  LoopbackServer session;
  // The good first line points at the live session server. The 64 KB after it are far beyond the
  // limit, so the answer is overlong however the network splits it up.
  LineServer redirector("127.0.0.1:" + std::to_string(session.port()) + "\n" + std::string(64 * 1024, 'x'));
  makeForm({"--redirector", QStringLiteral("127.0.0.1:%1").arg(redirector.port())});
  m_form->sessionView().startUp();
  auto packets = session.waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  // The error comes after the session has begun, so the test has to run the event loop until the
  // panel shows it.
  ASSERT_TRUE(pumpUntil([&] { return m_form->mainStatusBar()->panelText(0).startsWith(QStringLiteral("Ошибка")); }))
      << m_form->mainStatusBar()->panelText(0).toStdString();
  EXPECT_EQ(m_form->mainStatusBar()->panelText(0),
            QStringLiteral("Ошибка 4: ответ редиректора не получен целиком, 127.0.0.1:%1").arg(redirector.port()));
  EXPECT_TRUE(m_form->mainStatusBar()->noticeTimed());
  // The redirector mark must be down again once its error has been reported; left up, it would put
  // a later session error on the redirector.
  EXPECT_FALSE(m_form->kestrix().ErrorFromRedirector());
  EXPECT_TRUE(m_form->kestrix().Connected());
  EXPECT_EQ(m_form->kestrix().Port, session.port());
}

TEST_F(AppTest, WithoutRedirectorTheWindowSaysWhatIsMissing) {
  makeForm();
  m_form->sessionView().startUp();
  // The hint has to be in the status bar and in the transcript, and it names the option the user
  // must give.
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).contains(QStringLiteral("--redirector")));
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->toPlainText().contains(QStringLiteral("--redirector")));
  // Choosing a status normally leads to a connection; with no redirector to ask, neither choice
  // may open a socket.
  m_form->sessionView().goOnline();
  m_form->sessionView().goAway();
  EXPECT_FALSE(m_form->kestrix().Connected());
  EXPECT_EQ(m_form->kestrix().CurrentSocket(), nullptr);
}

// Mend: a silent redirector holds up the start only for the probe's bounded wait.
TEST_F(AppTest, SilentRedirectorStillStartsTheSession) {
  LineServer silent("", true);
  makeForm({"--redirector", QStringLiteral("127.0.0.1:%1").arg(silent.port())});
  // The limit has to be shortened before startUp, which does the probing. The checks after it run
  // no event loop, so the wait must be over by the time startUp returns.
  m_form->redirectorProbe().TimeoutMs = 300;
  m_form->sessionView().startUp();
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).isEmpty());
  EXPECT_EQ(m_form->kestrix().FStatus, OnLine);
  EXPECT_NE(m_form->kestrix().CurrentSocket(), nullptr);  // RequestHost led to Connect
}

// Mend: a rejected login and a refused connection are reported.
TEST_F(AppTest, RejectionAndConnectionErrorAreShown) {
  LoopbackServer server;
  makeConnectedForm(server);
  server.send(packetOf(protocol::HelloAck{30}));
  // The login goes out in answer to the server's greeting, so a second packet means that the
  // rejection below will meet a login already under way.
  ASSERT_EQ(server.waitForPackets(2).size(), 2u);
  // The panel says online as soon as the login is sent, before the server has accepted it. The
  // rejection therefore has to set it back, which is checked next.
  EXPECT_EQ(m_form->mainStatusBar()->panelText(1), QStringLiteral("В сети"));
  server.send(packetOf(protocol::LoginRej{"\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xEF\xE0\xF0\xEE\xEB\xFC"}));
  ASSERT_TRUE(pumpUntil([&] { return !m_dialogs.messages.isEmpty(); }));
  EXPECT_EQ(m_form->mainStatusBar()->panelText(1), QStringLiteral("Не в сети"));
  EXPECT_EQ(m_dialogs.messages, QStringList({QStringLiteral("Сервер отклонил вход: Неверный пароль")}));

  // Nothing listens on this port, so the connection is refused. A second window is used because
  // the first already has a session behind it.
  const uint16_t closed = LoopbackServer::unusedPort();
  auto refused = std::make_unique<MainWindow>(
      makeSettings({"--redirector", QStringLiteral("127.0.0.1:%1").arg(closed)}), m_services);
  refused->sessionView().startUp();
  ASSERT_TRUE(pumpUntil([&] { return refused->mainStatusBar()->panelText(0).startsWith(QStringLiteral("Ошибка 2")); }));
  EXPECT_TRUE(refused->mainStatusBar()->panelText(0).endsWith(QStringLiteral("127.0.0.1:%1").arg(closed)))
      << refused->mainStatusBar()->panelText(0).toStdString();
  ASSERT_TRUE(pumpUntil([&] { return refused->mainStatusBar()->panelText(1) == QStringLiteral("Не в сети"); }));
}

// Mend: switching accounts waits for the old session to end, then signs in with the chosen status.
TEST_F(AppTest, SwitchingAccountsStartsTheNewSessionAfterTheOld) {
  LoopbackServer server;
  makeConnectedForm(server, {"--mail", "old@host.test"});
  // The status is chosen before the switch, so that the new login can show whether it is carried
  // over; STATUS_AWAY is expected in it below.
  m_form->sessionView().goAway();  // the user chose Away
  LoginDialog login(m_dialogs);
  m_form->setDialogs(&login, nullptr);
  // Stands in for the user while the dialog is open: it fills in both fields and presses the
  // button. The cast holds because newAccount opens the login dialog that was handed to setDialogs
  // above.
  m_dialogs.onModal = [](QDialog* dialog) {
    auto* shown = static_cast<LoginDialog*>(dialog);
    shown->mailEdit->setText(QStringLiteral("new@host.test"));
    shown->passwordEdit->setText(QStringLiteral("секрет"));
    shown->connectClicked();
  };
  // The old account leaves one contact and one message behind. The contact must be gone after the
  // switch, while the conversation stays.
  m_form->contacts().model().upsertContact(QStringLiteral("old contact"), Presence::Online);
  m_form->kestrix().OnMessage(nullptr, 1, "old contact", "old conversation", false);
  m_form->sessionView().newAccount();
  // Connections are numbered from 0 in the order they arrive. Waiting for number 0 to close and
  // then for number 1 follows the order the switch has to keep.
  ASSERT_TRUE(server.waitForPeerClose(0));
  ASSERT_TRUE(server.waitForConnection(1));
  auto packets = server.waitForPackets(1, 1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  const auto sentLogin = loginAfterGreeting(server, 1);
  ASSERT_TRUE(sentLogin);
  EXPECT_EQ(sentLogin->login, "new@host.test");
  EXPECT_EQ(sentLogin->password, "\xF1\xE5\xEA\xF0\xE5\xF2");
  EXPECT_EQ(sentLogin->status, mrim::STATUS_AWAY);
  EXPECT_FALSE(m_form->session().switchPending());
  EXPECT_EQ(m_form->contacts().model().contactCount(), 0);
  // The caption names the new account; a separator with it and the time follows the old conversation.
  EXPECT_EQ(m_form->windowTitle(), QStringLiteral("new@host.test"));
  const QStringList lines = m_form->conversationPane()->transcriptView()->toPlainText().split(QLatin1Char('\n'));
  // Header and text of the old message, then the separator.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[2].contains(QStringLiteral("new@host.test")));
  EXPECT_TRUE(lines[2].contains(QStringLiteral("14:05:09")));
}

TEST_F(AppTest, LoginDialogNeedsBothFields) {
  LoopbackServer server;
  makeConnectedForm(server);
  LoginDialog login(m_dialogs);
  m_form->setDialogs(&login, nullptr);
  m_dialogs.onModal = [](QDialog* dialog) {
    auto* shown = static_cast<LoginDialog*>(dialog);
    shown->mailEdit->setText(QStringLiteral("new@host.test"));
    shown->connectClicked();
    EXPECT_EQ(shown->result(), QDialog::Rejected);  // still open: the password is missing
  };
  m_form->sessionView().newAccount();
  // The press is recorded even though the dialog refused it, so connectPressed alone does not mean
  // that there is an account to switch to. The running session must stay connected.
  EXPECT_TRUE(login.connectPressed());
  EXPECT_FALSE(m_form->session().switchPending());
  EXPECT_TRUE(m_form->kestrix().Connected());
  EXPECT_EQ(login.passwordEdit->echoMode(), QLineEdit::Password);
}

TEST_F(AppTest, AboutBoxOpensMailToTheAuthor) {
  const startup::Settings settings =
      makeSettings({"--author", "author@host.test", "--credit1", "Первая строка", "--credit2", "Вторая"});
  AboutBox about(settings, m_dialogs);
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(about.version->text(), QStringLiteral("Версия ") + QLatin1String(release::kVersion));
  EXPECT_EQ(about.productName->text(), QStringLiteral("Kestrix"));
  EXPECT_EQ(about.authorLink->text(), QStringLiteral("author@host.test"));
  EXPECT_EQ(about.comments->text(), QStringLiteral("Первая строка"));
  EXPECT_EQ(about.copyright->text(), QStringLiteral("Вторая"));
  EXPECT_TRUE(about.okButton->isDefault());
  about.authorLinkClicked();
  // The dialogs object records the link instead of opening a mail program, so the test can compare
  // the address.
  ASSERT_EQ(m_dialogs.urls.size(), 1);
  EXPECT_EQ(m_dialogs.urls[0].toString(), QStringLiteral("mailto:author@host.test"));
}

// Mend: the support account and an empty choice get no picture instead of someone else's.
TEST_F(AppTest, ContactWithoutAddressOfItsOwnGetsNoPicture) {
  makeForm({"--support", "support@host.test", "--avatar-host", "127.0.0.1:1"});
  // A picture is put in first, so that an empty one afterwards proves that the choice cleared it.
  // The same is done before the second contact.
  m_form->contacts().contactAvatar()->setPixmap(QPixmap(10, 10));
  choose(*m_form, QStringLiteral("support@host.test"));
  EXPECT_TRUE(m_form->contacts().contactAvatar()->pixmap().isNull());
  // Clearing the picture is not enough: no download may be running either, since its late result
  // would fill the place again.
  EXPECT_FALSE(m_form->avatars().fetcher()->busy(2));
  m_form->contacts().contactAvatar()->setPixmap(QPixmap(10, 10));
  choose(*m_form, QStringLiteral("no-at-sign"));
  EXPECT_TRUE(m_form->contacts().contactAvatar()->pixmap().isNull());
  EXPECT_FALSE(m_form->avatars().fetcher()->busy(2));
}

// windowClosing releases the downloader; a contact chosen afterwards must not reach for it.
TEST_F(AppTest, ChoosingAContactAfterFormCloseIsHarmless) {
  makeForm({"--support", "support@host.test", "--avatar-host", "127.0.0.1:1"});
  m_form->windowClosing();
  ASSERT_EQ(m_form->avatars().fetcher(), nullptr);
  m_form->contacts().contactAvatar()->setPixmap(QPixmap(10, 10));
  // The two choices take different ways: the support account just has its picture cleared, while
  // an ordinary address would normally ask for a download. Both have to cope with the null
  // fetcher, and the panel must still name the contact.
  choose(*m_form, QStringLiteral("support@host.test"));
  EXPECT_TRUE(m_form->contacts().contactAvatar()->pixmap().isNull());
  choose(*m_form, QStringLiteral("friend@host.test"));
  EXPECT_EQ(m_form->mainStatusBar()->panelText(2), QStringLiteral("friend@host.test"));
}

TEST_F(AppTest, InvisibleCanBeChosenFromTheStatusMenu) {
  makeForm();
  // There is no connection here, so the choice has to be remembered by the session and shown in
  // the menu without any answer from a server.
  apptest::menuAction(*m_form, "InvisibleItem")->trigger();
  EXPECT_EQ(m_form->session().chosenStatus(), Invisible);
  EXPECT_TRUE(apptest::menuAction(*m_form, "InvisibleItem")->isChecked());
  EXPECT_FALSE(apptest::menuAction(*m_form, "N5")->isChecked());
}
