// The service under misbehaving peers and under load, and its avatar web server.
#include <gtest/gtest.h>

#include "protocol/mrim.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace e2e;
using testsupport::Bytes;
using testsupport::Packet;
using testsupport::pumpUntil;

namespace {

Bytes text(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// Two ordinary sessions stay open throughout, and messages between them before and after the
// misbehaviour show that the service keeps serving them.
TEST(HostileE2E, MisbehavingClientsAreCutOffAndTheOthersGoOn) {
  RunningServer server;
  Peer alice(server, "alice@kestrix.test", "pw-alice");
  Peer bob(server, "bob@kestrix.test", "pw-bob");
  alice.signIn();
  bob.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
  const uint16_t port = server.ports().server;

  // Half a header, then silence: it stalls only itself.
  RawClient half(port);
  ASSERT_TRUE(half.valid());
  const Bytes hello = Packet(mrim::MRIM_CS_HELLO);
  ASSERT_TRUE(half.send(Bytes(hello.begin(), hello.begin() + 20)));
  // Half a payload, too: the header announces 100 bytes, 10 come.
  RawClient halfPayload(port);
  Bytes announced = Packet(mrim::MRIM_CS_PING).raw(Bytes(10, 'x')).forceDataLength(100);
  ASSERT_TRUE(halfPayload.send(announced));

  alice.k.SendMessage("bob@kestrix.test", "while they stall");
  // Both stalled connections are still held open by their RawClient objects here, so delivery
  // shows that waiting for their missing bytes does not hold up anyone else.
  ASSERT_TRUE(bob.waitFor("OnMessage\talice@kestrix.test\twhile they stall"));

  const struct {
    const char* name;
    Bytes bytes;
  } hostile[] = {
      {"text instead of packets", text("GET / HTTP/1.0\r\nHost: x\r\n\r\n" + std::string(40, ' '))},
      {"garbage bytes", Bytes(200, 0xA5)},
      {"huge DataLength", Packet(mrim::MRIM_CS_HELLO).forceDataLength(0xFFFFFFF0)},
      {"just over the payload cap", Packet(mrim::MRIM_CS_MESSAGE).forceDataLength(64 * 1024 + 1)},
  };
  // Each case gets a fresh connection, because the expected outcome is that the service closes it.
  // The last two cases send only a header: the announced length alone, 65537 in the last one, has
  // to be enough for the cut-off.
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    RawClient c(port);
    ASSERT_TRUE(c.valid());
    // The result of send() is ignored, since the service may close before it has taken all the
    // bytes, and that is as good an outcome as closing afterwards.
    c.send(h.bytes);
    EXPECT_TRUE(c.waitForClose());
  }

  // Too many packets before a login.
  RawClient flood(port);
  Bytes many;
  // Forty messages are joined into one buffer and sent without a hello or login.
  for (int i = 0; i < 40; ++i) {
    const Bytes m = testsupport::packetOf(protocol::Message{0, "bob@kestrix.test", "spam", " "});
    many.insert(many.end(), m.begin(), m.end());
  }
  flood.send(many);
  EXPECT_TRUE(flood.waitForClose());
  // The two adjacent tabs stand for an empty sender, as this connection never named an account.
  EXPECT_FALSE(bob.has("OnMessage\t\tspam"));

  // A login whose fields are cut short reads as empty fields and is simply rejected.
  RawClient shortLogin(port);
  // The payload is a single number, far less than a full login record needs.
  shortLogin.send(Packet(mrim::MRIM_CS_LOGIN2).ul(7));
  EXPECT_TRUE(shortLogin.waitForPacket(mrim::MRIM_CS_LOGIN_REJ));
  EXPECT_TRUE(shortLogin.waitForClose());

  // These two were opened first and have sent nothing since. The 400 ms partial-packet time-out
  // from testConfig() is what should end them, long before the 20 second default of
  // waitForClose().
  EXPECT_TRUE(half.waitForClose());
  EXPECT_TRUE(halfPayload.waitForClose());

  bob.k.SendMessage("alice@kestrix.test", "still here");
  ASSERT_TRUE(alice.waitFor("OnMessage\tbob@kestrix.test\tstill here"));
  EXPECT_FALSE(alice.has("OnDisconnect"));
  EXPECT_FALSE(bob.has("OnDisconnect"));
  // Only alice and bob count; none of the raw connections got as far as a login.
  EXPECT_EQ(server.stat("signedin"), 2);
}

// Every generated account lists alice, so her arrival has to be announced to all thousand
// sessions.
TEST(HostileE2E, AThousandClientsAreSignedInAtOnce) {
  constexpr int kClients = 1000;
  std::string accounts = "account\talice@kestrix.test\tpw-alice\tAlice\n";
  for (int i = 0; i < kClients; ++i) {
    const std::string mail = "u" + std::to_string(i) + "@kestrix.test";
    accounts += "account\t" + mail + "\tpw" + std::to_string(i) + "\tUser\n";
    accounts += "contact\t" + mail + "\talice@kestrix.test\tFriends\tAlice\n";
  }
  std::string error;
  localserver::Config config = testConfig();
  // Only the accounts are replaced; the other settings of testConfig() stay.
  config.directory = *localserver::parseAccounts(accounts, "load", error);
  RunningServer server(std::move(config));

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.ports().server));
    ASSERT_TRUE(clients.back()->valid()) << i;
    // Hello and login go out back to back without waiting for an answer, unlike
    // RawClient::signIn(), so the sign-ins overlap instead of running one after another.
    const Bytes hello = Packet(mrim::MRIM_CS_HELLO);
    clients.back()->send(hello);
    clients.back()->send(
        testsupport::packetOf(onlineLogin("u" + std::to_string(i) + "@kestrix.test", "pw" + std::to_string(i)), 1));
  }
  // Acknowledgements are collected only after every login was sent. The index is printed on
  // failure to tell which client was left out.
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->waitForPacket(mrim::MRIM_CS_LOGIN_ACK)) << i;
  EXPECT_EQ(server.stat("signedin"), kClients);

  // Every one of them hears alice arrive.
  Peer alice(server, "alice@kestrix.test", "pw-alice");
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->waitForPacket(mrim::MRIM_CS_USER_STATUS)) << i;

  alice.k.SendMessage("u999@kestrix.test", "hello, last one");
  // u999 is the last account made by the loop, clients[999]. The recipient's copy is checked on
  // the raw socket, the sender's confirmation through alice's recorded events.
  ASSERT_TRUE(clients[999]->waitForPacket(mrim::MRIM_CS_MESSAGE_ACK));
  ASSERT_TRUE(alice.waitFor("OnMessageSended\t0\tu999@kestrix.test"));
}

TEST(HostileE2E, AvatarServerAnswersKnownAccountsAndNothingElse) {
  localserver::Config config = testConfig();
  config.avatarsDir = KESTRIX_AVATARS_DIR;
  // carol is not among the accounts of testConfig(); she has to be added before the configuration
  // is moved into the server.
  config.directory.accounts.push_back({"carol@kestrix.test", "x", "Carol", {}, {}, 0});
  RunningServer server(std::move(config));
  const struct {
    std::string request;
    std::string status;
  } cases[] = {
      // carol@kestrix.test: the client asks for everything after '@' less the address's last three characters.
      {"GET /kestrix.t/carol/_mrimavatar HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /KESTRIX.T/Carol/_mrimavatar?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /kestrix.t/echo/_mrimavatar HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"HEAD /kestrix.t/carol/_mrimavatar HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /kestrix.t/dave/_mrimavatar HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},  // an account without a picture
      {"GET /kestrix.t/zed/_mrimavatar HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /kestrix.test/carol/_mrimavatar HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /kestrix.t/carol/other HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"GET /kestrix.t/car%ZZ/_mrimavatar HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"POST /kestrix.t/carol/_mrimavatar HTTP/1.1\r\n\r\n", "HTTP/1.1 405"},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431"},
  };
  // For carol the path host is "kestrix.test" without its last three characters, "kestrix.t". The
  // full "kestrix.test" is therefore expected to give 404, while differences in letter case and a
  // query string make no difference.
  for (const auto& c : cases) {
    // Cut to 60 characters so that the 9000-character request does not flood a failure report.
    SCOPED_TRACE(c.request.substr(0, 60));
    RawClient http(server.ports().avatar);
    ASSERT_TRUE(http.send(c.request));
    // The close marks the end of the reply, so the text read afterwards is complete. It also means
    // the service must close after one answer, even for HTTP/1.1 requests.
    ASSERT_TRUE(http.waitForClose());
    const std::string reply = http.receivedText();
    // Only the beginning is compared, so "HTTP/1.1 404" matches whatever reason phrase follows.
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply.substr(0, 80);
    // HEAD is left out because its answer carries no body to inspect.
    if (c.status.find("200") != std::string::npos && c.request.rfind("GET", 0) == 0) {
      const size_t body = reply.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos);
      // The four added characters skip the blank line that ends the headers; FF D8 are the first
      // two bytes of any JPEG.
      EXPECT_EQ(reply.substr(body + 4, 2), "\xFF\xD8");  // a JPEG
      EXPECT_NE(reply.find("Content-Type: image/jpeg"), std::string::npos);
    }
  }
}

TEST(HostileE2E, RedirectorAnswersOneLineWithTheMessagingServer) {
  RunningServer server;
  RawClient redirector(server.ports().redirector);
  // The client sends nothing: connecting is enough to get the line, and the close shows that
  // nothing more follows it.
  ASSERT_TRUE(redirector.waitForClose());
  EXPECT_EQ(redirector.receivedText(), "127.0.0.1:" + std::to_string(server.ports().server) + "\n");
}
