// TLS against the local service: trust on first use and the pin it leaves, a changed certificate,
// a server that stops offering encryption, a server without TLS, a certificate the system's store
// vouches for (a CA made here, installed through SSL_CERT_FILE), and packets sent back to back to a
// service that takes one packet per record.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client.h"
#include "tests/support/pump.h"
#include "tests/support/running_service.h"
#include "tools/localserver/server.h"

using testsupport::DemoService;
using testsupport::pumpUntil;

namespace {

// One account's sign-ins, with what the TLS events said.
struct Account {
  TKestrix k;
  bool trustAnswer = true;
  int asked = 0;
  bool signedIn = false;
  bool disconnected = false;
  std::vector<int> errors;
  std::string refusal;

  // The handlers capture this Account by address, so it has to stay where it is for as long as k
  // can raise events.
  Account(const DemoService& service, TTlsSetting setting) {
    k.Host = "127.0.0.1";
    k.Port = service.port();
    k.Mail = service.mail(0);
    k.PassWord = localserver::kDemoPassword;
    k.UTF8Text = true;
    k.Tls = setting;
    k.OnConnect = [this](TObject*) { k.SendHello(); };
    // The login waits for the server's answer to the greeting; OnConnect sends the greeting alone.
    k.OnHello = [this](TObject*) { k.SendLogin(); };
    k.OnSuccesAuthorize = [this](TObject*) { signedIn = true; };
    k.OnError = [this](TObject*) { errors.push_back(k.FErrorCode); };
    k.OnDisconnect = [this](TObject*) { disconnected = true; };
    k.OnTlsRefused = [this](TObject*, std::string reason) { refusal = reason; };
    // `trust` is the handler's answer to the component. Counting in `asked` lets a test tell a
    // certificate accepted by the user from one accepted without a question.
    k.OnTlsCertificate = [this](TObject*, const TTlsCertificate& certificate, bool& trust) {
      ++asked;
      EXPECT_EQ(certificate.Fingerprint.size(), 64u);
      EXPECT_FALSE(certificate.Subject.empty());
      EXPECT_FALSE(certificate.NotAfter.empty());
      trust = trustAnswer;
    };
  }

  // Connects and waits until the session is signed in or has ended.
  bool signIn() {
    // Only the outcome of one attempt is reset. `asked` and `refusal` carry over from sign-in to
    // sign-in, so an unchanged `asked` after a second one means that no new question came.
    signedIn = disconnected = false;
    errors.clear();
    k.SetStatus(OnLine);
    k.Connect();
    // Waiting for either flag lets a refused session return as soon as it ends instead of running
    // into the time-out; the second operand then tells success from a disconnect.
    return pumpUntil([&] { return signedIn || disconnected; }) && signedIn;
  }
  void signOff() {
    k.Disconnect();
    // signIn() cleared `disconnected`, so this waits for the end of the current session, and the
    // next Connect() does not overlap with it.
    pumpUntil([&] { return disconnected; });
  }
};

TEST(TlsService, TrustOnFirstUseLeavesAPinThatTheNextSignInUsesWithoutAsking) {
  localserver::Config config;
  config.tls = testsupport::selfSignedCredentials();
  // Taken from the server's own credentials, so the pin and the failure text are compared with the
  // certificate the service was given, not with what the client reported.
  const std::string fingerprint = config.tls->fingerprint();
  DemoService service(config);
  Account a(service, TTlsSetting::Preferred);
  std::string version, cipher;
  a.k.OnTls = [&](TObject*, std::string v, std::string c) {
    version = v;
    cipher = c;
  };
  ASSERT_TRUE(a.signIn());
  EXPECT_EQ(a.asked, 1);
  EXPECT_EQ(version, "TLSv1.3");
  EXPECT_FALSE(cipher.empty());
  EXPECT_EQ(a.k.TlsVersion(), version);
  EXPECT_EQ(a.k.TlsPin, fingerprint);
  EXPECT_TRUE(a.k.TlsExpected);
  a.signOff();
  EXPECT_TRUE(a.k.TlsVersion().empty() || a.k.TlsVersion() == version);

  ASSERT_TRUE(a.signIn());
  // Still 1, the count left by the first sign-in: the stored pin answered for the certificate this
  // time.
  EXPECT_EQ(a.asked, 1);

  // A second component starts without the first one's pin, so the same certificate is unknown to
  // it and the question comes again, this time answered with no.
  Account refusing(service, TTlsSetting::Preferred);
  refusing.trustAnswer = false;
  EXPECT_FALSE(refusing.signIn());
  EXPECT_EQ(refusing.errors, std::vector<int>{client::kErrorTls});
  EXPECT_NE(refusing.k.TlsFailure().find(fingerprint), std::string::npos);
}

TEST(TlsService, ACertificateThatChangedOrAServerThatStoppedOfferingTlsEndsTheSession) {
  const struct {
    const char* name;
    bool otherCertificate;
    const char* reason;
  } cases[] = {
      {"another certificate", true, "сертификат сервера изменился"},
      {"TLS refused after it was given", false, "сервер перестал предлагать шифрование"},
  };
  // In both cases the first sign-in must succeed, because it leaves the pin and TlsExpected that
  // the second one is judged against. Only the service's behaviour differs between the two
  // sign-ins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    localserver::Config config;
    config.tls = testsupport::selfSignedCredentials();
    if (c.otherCertificate)
      config.tlsOtherAfterFirst = testsupport::selfSignedCredentials();
    else
      config.tlsRefuseAfterFirst = true;
    DemoService service(config);
    Account a(service, TTlsSetting::Preferred);
    ASSERT_TRUE(a.signIn());
    a.signOff();
    EXPECT_FALSE(a.signIn());
    EXPECT_EQ(a.errors, std::vector<int>{client::kErrorTls});
    EXPECT_EQ(a.k.TlsFailure(), c.reason);
    // The one question belongs to the first sign-in. A changed certificate ends the session
    // without giving the user a chance to accept it.
    EXPECT_EQ(a.asked, 1);
  }
}

TEST(TlsService, WithoutTlsPreferredSignsInInTheClearAndRequiredDoesNot) {
  // A default Config carries no TLS credentials, which makes this the server without encryption
  // for all three settings.
  DemoService service{localserver::Config{}};
  Account preferred(service, TTlsSetting::Preferred);
  ASSERT_TRUE(preferred.signIn());
  EXPECT_FALSE(preferred.refusal.empty());
  EXPECT_TRUE(preferred.k.TlsVersion().empty());
  // A refusal must not set the expectation: with TlsExpected true, the next refusal would end the
  // session rather than let it go on in the clear.
  EXPECT_FALSE(preferred.k.TlsExpected);

  Account off(service, TTlsSetting::Off);
  ASSERT_TRUE(off.signIn());
  // OnTlsRefused stays silent with Off, whereas the Preferred account above gets a reason from the
  // same server.
  EXPECT_TRUE(off.refusal.empty());

  Account required(service, TTlsSetting::Required);
  EXPECT_FALSE(required.signIn());
  EXPECT_EQ(required.errors, std::vector<int>{client::kErrorTls});
  EXPECT_FALSE(required.k.TlsFailure().empty());
}

TEST(TlsService, ACertificateTheSystemStoreVouchesForIsTakenWithoutAsking) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString ca = dir.filePath("ca.pem"), caKey = dir.filePath("ca.key");
  const QString csr = dir.filePath("leaf.csr"), leaf = dir.filePath("leaf.pem"), leafKey = dir.filePath("leaf.key");
  const QString ext = dir.filePath("leaf.ext");
  {
    // The inner scope closes the file, and so flushes it, before openssl reads it by name.
    QFile f(ext);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The address has to equal the Host that Account connects to, since the certificate is checked
    // against that name as well as against its issuer.
    f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  }
  // Returns the result instead of asserting here: a fatal gtest assertion needs a function
  // returning void. The callers' ASSERT_TRUE stops the test, while the EXPECT adds openssl's own
  // error output.
  const auto openssl = [](const QStringList& arguments) {
    QProcess p;
    p.start("openssl", arguments);
    const bool ran = p.waitForFinished(60000) && p.exitCode() == 0;
    EXPECT_TRUE(ran) << p.readAllStandardError().toStdString();
    return ran;
  };
  // First the CA signs itself, then the leaf gets a key and a request, then the CA signs that
  // request. Each command reads files written by the ones before it.
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "2",
                       "-subj", "/CN=Kestrix Test CA"}));
  ASSERT_TRUE(openssl(
      {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", leafKey, "-out", csr, "-subj", "/CN=127.0.0.1"}));
  ASSERT_TRUE(openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", leaf, "-days",
                       "2", "-extfile", ext}));

  localserver::Config config;
  std::string error;
  config.tls = localserver::TlsCredentials::fromFiles(leaf.toStdString(), leafKey.toStdString(), error);
  ASSERT_TRUE(config.tls) << error;
  DemoService service(config);
  ::setenv("SSL_CERT_FILE", ca.toLocal8Bit().constData(), 1);
  // Required rules out a sign-in in the clear, so success here can only mean that the certificate
  // was accepted.
  Account a(service, TTlsSetting::Required);
  const bool signedIn = a.signIn();
  // Another name than the certificate's is no longer vouched for: the user is asked.
  a.signOff();
  // A pin left in place could settle the matter by itself, and the name would not be put to the
  // test.
  a.k.TlsPin.clear();
  a.k.TlsHostName = "kestrix.example";
  a.trustAnswer = false;
  const bool signedInAsOther = a.signIn();
  ::unsetenv("SSL_CERT_FILE");
  // Both results are checked once the variable is unset again, which keeps the test CA out of
  // later tests in this process.
  EXPECT_TRUE(signedIn);
  EXPECT_FALSE(signedInAsOther);
  // The total over both sign-ins: none for the first, one for the second.
  EXPECT_EQ(a.asked, 1);
  EXPECT_EQ(a.errors, std::vector<int>{client::kErrorTls});
}

TEST(TlsService, PacketsSentBackToBackAreEachTheirOwnRecord) {
  localserver::Config config;
  config.tls = testsupport::selfSignedCredentials();
  config.onePacketPerRecord = true;
  DemoService service(config);
  Account a(service, TTlsSetting::Preferred);
  // No pause between queued packets, so the five messages below can leave directly after one
  // another.
  a.k.SendGap = 0;
  ASSERT_TRUE(a.signIn());
  std::vector<Cardinal> answered;
  // Set after the sign-in and before the first message, so no answer to the five can be missed.
  a.k.OnMessageSended = [&](TObject*, Cardinal, Cardinal id, std::string) { answered.push_back(id); };
  for (int i = 0; i < 5; ++i) a.k.SendMessage(service.mail(1), "message " + std::to_string(i));
  EXPECT_TRUE(pumpUntil([&] { return answered.size() == 5; })) << answered.size();
}

}  // namespace
