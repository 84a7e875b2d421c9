// The window's encrypted sessions against the local service with TLS: the trust dialog and the pin
// it leaves for the next start, a refusal that stops the attempts, a changed certificate and a
// server that stopped offering TLS, a plain session, the padlock, and the login dialog's choice.
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/conversation_pane.h"
#include "app/message_bar.h"
#include "app/trust_dialog.h"
#include "tests/app/app_fixture.h"
#include "tests/support/pump.h"
#include "tests/support/running_service.h"
#include "tools/localserver/server.h"

using testsupport::pumpUntil;

namespace {

using TlsService = testsupport::DemoService;

// The service's address as the window keeps its pin.
QString address(const TlsService& service) { return QStringLiteral("127.0.0.1:%1").arg(service.port()); }

// Ties a window to a local service and plays the user in the trust dialog. A test starts a
// service, calls makeWindow and signIn, and then looks at the message bar, the padlock, the stored
// pins and the list of fingerprints shown. Calling makeWindow again stands for a restart: the
// window is new, while m_servers and the list belong to the fixture and carry over. An unchanged
// list size therefore means that the user was not asked again.
class TlsWindow : public apptest::AppTest {
 protected:
  // Declared before m_servers, whose file lies in this folder, so that it is created first and
  // removed last.
  QTemporaryDir m_configDir;
  TrustedServers m_servers{m_configDir.filePath(QStringLiteral("kestrix.conf"))};
  QStringList m_fingerprintsShown;
  // Read when the dialog opens, not when makeWindow installs the handler, so a test may change it
  // between makeWindow and signIn.
  bool m_trustAnswer = true;

  // A new window (as at a new start) that keeps its pins in `servers`, pointed at the service.
  void makeWindow(const TlsService& service, const QString& tls = QStringLiteral("preferred")) {
    m_form.reset();
    // The redirector option names a port where nothing listens. The probe is then switched off and
    // Host and Port are set directly, so the window goes straight to the service.
    makeForm({QStringLiteral("--redirector"),
              QStringLiteral("127.0.0.1:%1").arg(testsupport::LoopbackServer::unusedPort()), QStringLiteral("--mail"),
              QString::fromStdString(service.mail()), QStringLiteral("--tls"), tls, QStringLiteral("--protocol"),
              QStringLiteral("16")});
    m_form->redirectorProbe().SetActive(false);
    m_form->sessionView().usePassword(QString::fromLatin1(localserver::kDemoPassword));
    // Has to be in place before the first connection, or the pins would be looked up and stored
    // elsewhere.
    m_form->tlsTrust().useServers(&m_servers);
    m_form->kestrix().Host = "127.0.0.1";
    m_form->kestrix().Port = service.port();
    m_dialogs.onModal = [this](QDialog* dialog) {
      auto* trust = qobject_cast<TrustDialog*>(dialog);
      ASSERT_NE(trust, nullptr);
      m_fingerprintsShown << trust->fingerprintLabel->text();
      EXPECT_FALSE(trust->subjectLabel->text().isEmpty());
      EXPECT_TRUE(trust->validityLabel->text().contains(QStringLiteral("по")));
      (m_trustAnswer ? trust->trustButton : trust->cancelButton)->click();
    };
  }
  // Signs in; false when the attempt ended first.
  bool signIn() {
    m_form->sessionView().goOnline();
    // Waits for whichever comes first, a signed-in session or a text in the message bar. The phase
    // is then read again to tell the two apart; running out of time gives false too.
    return pumpUntil([&] {
             return m_form->session().phase() == SessionPhase::SignedIn ||
                    !m_form->conversationPane()->messageBar()->text().isEmpty();
           }) &&
           m_form->session().phase() == SessionPhase::SignedIn;
  }
  void signOff() {
    m_form->sessionView().goOffline();
    // A failed ASSERT returns from signOff but not from the test that called it.
    ASSERT_TRUE(pumpUntil([&] { return m_form->session().phase() == SessionPhase::Offline; }));
  }
  QString messageBarText() const { return m_form->conversationPane()->messageBar()->text(); }
};

TEST_F(TlsWindow, ATrustedCertificateIsPinnedAndTheNextStartSignsInWithoutAsking) {
  localserver::Config config;
  config.tls = testsupport::selfSignedCredentials();
  const QString fingerprint = QString::fromStdString(config.tls->fingerprint());
  TlsService service(config);
  makeWindow(service);
  ASSERT_TRUE(signIn()) << messageBarText().toStdString();
  ASSERT_EQ(m_fingerprintsShown.size(), 1);
  // The dialog shows the fingerprint in groups for reading, while the pin below keeps the plain
  // form.
  EXPECT_EQ(m_fingerprintsShown[0], TrustDialog::groupedFingerprint(fingerprint));
  EXPECT_EQ(m_servers.find(address(service)), (TrustedServer{true, fingerprint}));

  // The button belongs to the current window. The next makeWindow destroys it together with that
  // window, so the check after the restart fetches it anew.
  QToolButton* padlock = m_form->mainStatusBar()->padlock();
  EXPECT_FALSE(padlock->isHidden());
  EXPECT_TRUE(padlock->toolTip().contains(QStringLiteral("Зашифровано (TLS 1.3)")));
  EXPECT_TRUE(padlock->toolTip().contains(QStringLiteral("Шифр: TLS_")));
  EXPECT_TRUE(padlock->toolTip().contains(QStringLiteral("по сохранённому отпечатку")));
  EXPECT_TRUE(m_form->mainStatusBar()->ownStatusButton()->toolTip().endsWith(QStringLiteral("Зашифровано (TLS 1.3)")));
  signOff();
  EXPECT_TRUE(padlock->isHidden());

  makeWindow(service);
  ASSERT_TRUE(signIn()) << messageBarText().toStdString();
  // Still the one entry from the first start: the pin answered in place of the user.
  EXPECT_EQ(m_fingerprintsShown.size(), 1);
  EXPECT_FALSE(m_form->mainStatusBar()->padlock()->isHidden());
}

TEST_F(TlsWindow, ACertificateTheUserDoesNotTrustEndsTheAttemptsAndPinsNothing) {
  localserver::Config config;
  config.tls = testsupport::selfSignedCredentials();
  TlsService service(config);
  makeWindow(service);
  m_trustAnswer = false;
  EXPECT_FALSE(signIn());
  EXPECT_EQ(m_fingerprintsShown.size(), 1);
  EXPECT_TRUE(messageBarText().contains(QStringLiteral("не принят"))) << messageBarText().toStdString();
  EXPECT_EQ(m_form->session().chosenStatus(), OffLine);  // no reconnect asks again and again
  EXPECT_TRUE(m_form->mainStatusBar()->padlock()->isHidden());
  // A default TrustedServer is what find returns for an address without a record.
  EXPECT_EQ(m_servers.find(address(service)), TrustedServer{});
}

// Mend: in a 1.16 session (UTF-8 texts) a TLS refusal's reason reads as written, and a changed
// certificate is told as such and stops the attempts.
TEST_F(TlsWindow, AChangedCertificateOrAServerThatDropsTlsIsRefusedAtTheNextStart) {
  // The two refusals end differently: after a changed certificate the chosen status falls to
  // offline, while after missing TLS it stays online.
  const struct {
    const char* name;
    bool otherCertificate;
    const char* warning;
    TStatusClient statusAfter;
  } cases[] = {
      {"another certificate", true, "изменился", OffLine},
      {"no TLS after it was given", false, "сервер перестал предлагать шифрование", OnLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases run in one fixture, so pins and shown fingerprints are cleared to let the count
    // of 1 below refer to the current case.
    m_servers.forgetAll();
    m_fingerprintsShown.clear();
    localserver::Config config;
    config.tls = testsupport::selfSignedCredentials();
    const QString fingerprint = QString::fromStdString(config.tls->fingerprint());
    if (c.otherCertificate)
      config.tlsOtherAfterFirst = testsupport::selfSignedCredentials();
    else
      config.tlsRefuseAfterFirst = true;
    TlsService service(config);
    makeWindow(service);
    ASSERT_TRUE(signIn());
    signOff();

    makeWindow(service);
    EXPECT_FALSE(signIn());
    EXPECT_EQ(m_fingerprintsShown.size(), 1);  // never trusted again behind the user's back
    EXPECT_TRUE(messageBarText().contains(QString::fromUtf8(c.warning))) << messageBarText().toStdString();
    EXPECT_EQ(m_form->session().chosenStatus(), c.statusAfter);
    // The refusal leaves the first pin as it was; the new certificate does not replace it.
    EXPECT_EQ(m_servers.find(address(service)), (TrustedServer{true, fingerprint}));
  }
}

TEST_F(TlsWindow, APlainSessionShowsNoPadlockAndSaysItIsNotEncrypted) {
  TlsService service{localserver::Config{}};
  makeWindow(service);
  ASSERT_TRUE(signIn());
  EXPECT_TRUE(m_form->mainStatusBar()->padlock()->isHidden());
  EXPECT_TRUE(m_form->mainStatusBar()->ownStatusButton()->toolTip().endsWith(QStringLiteral("Без шифрования")));
  EXPECT_TRUE(m_fingerprintsShown.isEmpty());

  // The same service, which offers no TLS, is now refused because the window demands it; with
  // "preferred" it was accepted above.
  makeWindow(service, QStringLiteral("required"));
  EXPECT_FALSE(signIn());
  EXPECT_TRUE(messageBarText().contains(QStringLiteral("сервер не предлагает шифрование")));
}

TEST_F(TlsWindow, TheLoginDialogsEncryptionChoiceIsTheSessionsAndIsRemembered) {
  TlsService service{localserver::Config{}};
  makeWindow(service);
  LoginDialog login(m_dialogs);
  // Starts from a different choice than the one picked next, so Required can only come from the
  // box.
  login.setTls(TTlsSetting::Preferred);
  login.tlsBox->setCurrentIndex(2);
  LoginDialog::Entry entry = login.entered();
  EXPECT_EQ(entry.tls, TTlsSetting::Required);
  entry.mail = QString::fromStdString(service.mail());
  entry.password = QString::fromLatin1(localserver::kDemoPassword);
  m_form->sessionView().signInAs(entry);
  // Checked without pumping, as the choice reaches the component when signInAs is called. The
  // window itself was made with "preferred".
  EXPECT_EQ(m_form->kestrix().Tls, TTlsSetting::Required);

  const QString file = m_configDir.filePath(QStringLiteral("account.conf"));
  RememberedAccount account;
  // Off differs from the Required of the option below, so each result shows which source it came
  // from.
  account.tls = TTlsSetting::Off;
  ASSERT_TRUE(account.save(file));
  startup::Settings fromStart = apptest::makeSettings({});
  RememberedAccount::load(file).fillGaps(fromStart);
  EXPECT_EQ(fromStart.tls, TTlsSetting::Off);
  startup::Settings withOption = apptest::makeSettings({QStringLiteral("--tls"), QStringLiteral("required")});
  RememberedAccount::load(file).fillGaps(withOption);
  EXPECT_EQ(withOption.tls, TTlsSetting::Required);  // the command line wins
}

}  // namespace
