/*
 * Builds main windows for the tests in three stages, each resting on the one before: a window
 * alone, one connected to a scripted server, and one signed in. The settings go through the
 * program's own parser, so tests pass options as a user would type them. The free functions read
 * the contact list as the view shows it, select in it, answer a greeting or look up a menu action.
 */
#include "tests/app/app_fixture.h"

#include <QProcessEnvironment>

#include "protocol/mrim.h"
#include "tests/support/pump.h"

namespace apptest {

startup::Settings makeSettings(QStringList options, const QString& password) {
  options.prepend(QStringLiteral("kestrix"));
  // The scripted servers of the window tests speak 1.13, with code page 1251 texts.
  if (!options.contains(QStringLiteral("--protocol"))) options << QStringLiteral("--protocol") << QStringLiteral("13");
  // Starts empty instead of from the system environment, so a KESTRIX_PASSWORD set by whoever runs
  // the tests has no effect.
  QProcessEnvironment env;
  env.insert(QStringLiteral("KESTRIX_PASSWORD"), password);
  const startup::ParseResult r = startup::parseSettings(options, startup::ProgramKind::Desktop, QString(), env);
  EXPECT_EQ(r.outcome, startup::ParseResult::Run) << r.message.toStdString();
  return r.settings;
}

void AppTest::makeForm(QStringList options) {
  // No test window may pop up notifications on the desktop of whoever runs the tests.
  options << QStringLiteral("--avatar-dir") << m_avatarDir.path() << QStringLiteral("--no-notifications");
  // Each test's window keeps its history and its settings in folders of its own, never in the user's.
  qputenv("XDG_DATA_HOME", m_dataDir.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", m_configDir.path().toLocal8Bit());
  // Both folder variables have to be set before this, so that they already hold while the window
  // is being built.
  m_form = std::make_unique<MainWindow>(makeSettings(options), m_services);
  m_form->conversationController().clock = [] { return QTime(14, 5, 9); };
}

void AppTest::makeConnectedForm(testsupport::LoopbackServer& server, QStringList options) {
  // The probe and the redirector are not what these tests are about: nothing listens there.
  options << QStringLiteral("--redirector")
          << QStringLiteral("127.0.0.1:%1").arg(testsupport::LoopbackServer::unusedPort());
  makeForm(options);
  // Ends the probe towards the unused port; the server's address then goes into the component
  // directly, in place of a redirector's answer.
  m_form->redirectorProbe().SetActive(false);
  m_form->kestrix().Host = server.address();
  m_form->kestrix().Port = server.port();
  m_form->kestrix().SetStatus(OnLine);
  m_form->kestrix().Connect();
  auto packets = server.waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  ASSERT_TRUE(m_form->kestrix().Connected());
}

void AppTest::makeSignedInForm(testsupport::LoopbackServer& server, QStringList options) {
  makeConnectedForm(server, options);
  // This answer brings out the login as packet 2, so a test that goes on counting expects its own
  // first packet as number 3.
  server.send(testsupport::packetOf(protocol::HelloAck{30}));
  ASSERT_EQ(server.waitForPackets(2).size(), 2u);
  server.send(testsupport::Packet(mrim::MRIM_CS_LOGIN_ACK));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return m_form->session().phase() == SessionPhase::SignedIn; }));
}

QStringList shownContacts(MainWindow& form) {
  QStringList out;
  const QAbstractItemModel* model = form.contacts().listView()->model();
  for (int group = 0; group < model->rowCount(); ++group) {
    const QModelIndex heading = model->index(group, 0);
    for (int row = 0; row < model->rowCount(heading); ++row) out << model->index(row, 0, heading).data().toString();
  }
  return out;
}

// row counts through the groups without their headings: with groups of 2 and 3 contacts, row 3
// passes the first group as 3 - 2 = 1 and gives the second group's row 1. Past the last contact
// the index is invalid.
QModelIndex shownContact(MainWindow& form, int row) {
  const QAbstractItemModel* model = form.contacts().listView()->model();
  for (int group = 0; group < model->rowCount(); ++group) {
    const QModelIndex heading = model->index(group, 0);
    if (row < model->rowCount(heading)) return model->index(row, 0, heading);
    row -= model->rowCount(heading);
  }
  return QModelIndex();
}

void selectShown(MainWindow& form, int row) { form.contacts().listView()->setCurrentIndex(shownContact(form, row)); }

void chooseInList(MainWindow& form, const QString& mail) {
  ContactListModel& model = form.contacts().model();
  // Added only when missing, so a contact the test has already set up keeps its presence.
  if (!model.find(mail).isValid()) model.upsertContact(mail, Presence::Online);
  form.contacts().tree().selectAddress(mail);
}

std::optional<protocol::Login2> loginAfterGreeting(testsupport::LoopbackServer& server, int connection) {
  server.send(testsupport::packetOf(protocol::HelloAck{30}), connection);
  const auto packets = server.waitForPackets(2, connection);
  // Without a second packet there is no login to read, and the caller gets an empty result.
  if (packets.size() != 2) return std::nullopt;
  return packets[1].as<protocol::Login2>();
}

QAction* menuAction(const MainWindow& form, const char* name) {
  QAction* action = form.findChild<QAction*>(QString::fromLatin1(name));
  // EXPECT records a failure but does not stop, so for an unknown name the caller still receives
  // null.
  EXPECT_NE(action, nullptr) << name;
  return action;
}

}  // namespace apptest
