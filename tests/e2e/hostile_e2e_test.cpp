// The service under misbehaving peers and under load, and its avatar web server.
#include <gtest/gtest.h>

#include "protocol/mrim.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/raw_client.h"
#include "tests/support/pump.h"

using namespace e2e;
using testsupport::Bytes;
using testsupport::Packet;
using testsupport::PumpUntil;

namespace {

Bytes Login(const std::string& mail, const std::string& password) {
  return Packet(mrim::MRIM_CS_LOGIN2, 1).LPS(mail).LPS(password).UL(mrim::STATUS_ONLINE).LPS("onLine").LPS("raw");
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST(HostileE2E, MisbehavingClientsAreCutOffAndTheOthersGoOn) {
  RunningServer server;
  Peer alice(server, "alice@kestrix.test", "pw-alice");
  Peer bob(server, "bob@kestrix.test", "pw-bob");
  alice.SignIn();
  bob.SignIn();
  ASSERT_TRUE(alice.WaitFor("OnSuccesAuthorize"));
  ASSERT_TRUE(bob.WaitFor("OnSuccesAuthorize"));
  const uint16_t port = server.ports().server;

  // Half a header, then silence: it stalls only itself.
  RawClient half(port);
  ASSERT_TRUE(half.valid());
  const Bytes hello = Packet(mrim::MRIM_CS_HELLO);
  ASSERT_TRUE(half.Send(Bytes(hello.begin(), hello.begin() + 20)));
  // Half a payload, too: the header announces 100 bytes, 10 come.
  RawClient halfPayload(port);
  Bytes announced = Packet(mrim::MRIM_CS_PING).Raw(Bytes(10, 'x')).ForceDataLength(100);
  ASSERT_TRUE(halfPayload.Send(announced));

  alice.k.SendMessage("bob@kestrix.test", "while they stall");
  ASSERT_TRUE(bob.WaitFor("OnMessage\talice@kestrix.test\twhile they stall"));

  const struct {
    const char* name;
    Bytes bytes;
  } hostile[] = {
      {"text instead of packets", Text("GET / HTTP/1.0\r\nHost: x\r\n\r\n" + std::string(40, ' '))},
      {"garbage bytes", Bytes(200, 0xA5)},
      {"huge DataLength", Packet(mrim::MRIM_CS_HELLO).ForceDataLength(0xFFFFFFF0)},
      {"just over the payload cap", Packet(mrim::MRIM_CS_MESSAGE).ForceDataLength(64 * 1024 + 1)},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    RawClient c(port);
    ASSERT_TRUE(c.valid());
    c.Send(h.bytes);
    EXPECT_TRUE(c.WaitForClose());
  }

  // Too many packets before a login.
  RawClient flood(port);
  Bytes many;
  for (int i = 0; i < 40; ++i) {
    const Bytes m = Packet(mrim::MRIM_CS_MESSAGE).UL(0).LPS("bob@kestrix.test").LPS("spam").LPS(" ");
    many.insert(many.end(), m.begin(), m.end());
  }
  flood.Send(many);
  EXPECT_TRUE(flood.WaitForClose());
  EXPECT_FALSE(bob.Has("OnMessage\t\tspam"));

  // A login whose fields are cut short reads as empty fields and is simply rejected.
  RawClient shortLogin(port);
  shortLogin.Send(Packet(mrim::MRIM_CS_LOGIN2).UL(7));
  EXPECT_TRUE(shortLogin.WaitForPacket(mrim::MRIM_CS_LOGIN_REJ));
  EXPECT_TRUE(shortLogin.WaitForClose());

  EXPECT_TRUE(half.WaitForClose());
  EXPECT_TRUE(halfPayload.WaitForClose());

  bob.k.SendMessage("alice@kestrix.test", "still here");
  ASSERT_TRUE(alice.WaitFor("OnMessage\tbob@kestrix.test\tstill here"));
  EXPECT_FALSE(alice.Has("OnDisconnect"));
  EXPECT_FALSE(bob.Has("OnDisconnect"));
  EXPECT_EQ(server.Stat("signedin"), 2);
}

TEST(HostileE2E, AThousandClientsAreSignedInAtOnce) {
  constexpr int kClients = 1000;
  std::string accounts = "account\talice@kestrix.test\tpw-alice\tAlice\n";
  for (int i = 0; i < kClients; ++i) {
    const std::string mail = "u" + std::to_string(i) + "@kestrix.test";
    accounts += "account\t" + mail + "\tpw" + std::to_string(i) + "\tUser\n";
    accounts += "contact\t" + mail + "\talice@kestrix.test\tFriends\tAlice\n";
  }
  std::string error;
  localserver::Config config = TestConfig();
  config.directory = *localserver::ParseAccounts(accounts, "load", error);
  RunningServer server(std::move(config));

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.ports().server));
    ASSERT_TRUE(clients.back()->valid()) << i;
    const Bytes hello = Packet(mrim::MRIM_CS_HELLO);
    clients.back()->Send(hello);
    clients.back()->Send(Login("u" + std::to_string(i) + "@kestrix.test", "pw" + std::to_string(i)));
  }
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->WaitForPacket(mrim::MRIM_CS_LOGIN_ACK)) << i;
  EXPECT_EQ(server.Stat("signedin"), kClients);

  // Every one of them hears alice arrive.
  Peer alice(server, "alice@kestrix.test", "pw-alice");
  alice.SignIn();
  ASSERT_TRUE(alice.WaitFor("OnSuccesAuthorize"));
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->WaitForPacket(mrim::MRIM_CS_USER_STATUS)) << i;

  alice.k.SendMessage("u999@kestrix.test", "hello, last one");
  ASSERT_TRUE(clients[999]->WaitForPacket(mrim::MRIM_CS_MESSAGE_ACK));
  ASSERT_TRUE(alice.WaitFor("OnMessageSended\t0\tu999@kestrix.test"));
}

TEST(HostileE2E, AvatarServerAnswersKnownAccountsAndNothingElse) {
  localserver::Config config = TestConfig();
  config.avatarsDir = KESTRIX_AVATARS_DIR;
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    RawClient http(server.ports().avatar);
    ASSERT_TRUE(http.Send(c.request));
    ASSERT_TRUE(http.WaitForClose());
    const std::string reply = http.ReceivedText();
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply.substr(0, 80);
    if (c.status.find("200") != std::string::npos && c.request.rfind("GET", 0) == 0) {
      const size_t body = reply.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos);
      EXPECT_EQ(reply.substr(body + 4, 2), "\xFF\xD8");  // a JPEG
      EXPECT_NE(reply.find("Content-Type: image/jpeg"), std::string::npos);
    }
  }
}

TEST(HostileE2E, RedirectorAnswersOneLineWithTheMessagingServer) {
  RunningServer server;
  RawClient redirector(server.ports().redirector);
  ASSERT_TRUE(redirector.WaitForClose());
  EXPECT_EQ(redirector.ReceivedText(), "127.0.0.1:" + std::to_string(server.ports().server) + "\n");
}
