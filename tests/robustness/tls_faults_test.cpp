// The TLS request against scripted servers: every answer other than a clean handshake ends the
// session with code 5 and a reason within its time-outs, and Required never lets the greeting or
// the password out in the clear.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "protocol/mrim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

struct Outcome {
  std::vector<int> errors;
  bool connected = false;
  bool disconnected = false;
  std::string refusal;
};

// A component on its own server with small time-outs, greeting and signing in as soon as it can.
struct TlsClient {
  LoopbackServer server;
  TKestrix k;
  Outcome seen;

  explicit TlsClient(TTlsSetting setting) {
    k.Host = server.address();
    k.Port = server.port();
    k.Mail = "user@mail.ru";
    k.PassWord = "secret-password";
    k.UTF8Text = true;
    k.Tls = setting;
    k.ReadTimeout = 700;
    k.GreetingTimeout = 1500;
    k.OnConnect = [this](TObject*) {
      seen.connected = true;
      k.SendHello();
      k.SendLogin();
    };
    k.OnError = [this](TObject*) { seen.errors.push_back(k.FErrorCode); };
    k.OnDisconnect = [this](TObject*) { seen.disconnected = true; };
    k.OnTlsRefused = [this](TObject*, std::string reason) { seen.refusal = reason; };
  }

  // The request the component sent first, answered with its own header and `type`.
  Bytes answer(uint32_t type) {
    const std::vector<ReceivedPacket> request = server.waitForPackets(1);
    EXPECT_EQ(request.size(), 1u);
    if (request.empty()) return {};
    EXPECT_EQ(request[0].header.MsgType, mrim::MRIM_CS_SSL);
    EXPECT_EQ(request[0].header.DataLength, 0u);
    Bytes answer = request[0].raw;
    const uint32_t le[4] = {type & 0xFF, (type >> 8) & 0xFF, (type >> 16) & 0xFF, type >> 24};
    for (int i = 0; i < 4; ++i) answer[12 + i] = static_cast<uint8_t>(le[i]);
    return answer;
  }
};

const Bytes kClientHelloStart = {0x16, 0x03, 0x01, 0x00, 0xC8, 0x01, 0x00, 0x00, 0xC4, 0x03, 0x03};

struct FaultRow {
  const char* name;
  std::function<void(TlsClient&)> serve;
  const char* reasonPart;
};

TEST(TlsFaults, EveryBrokenExchangeEndsWithCodeFiveAndNothingInTheClear) {
  // Mend: a server that closes the connection during the handshake, without a close_notify, is
  // reported as a closed connection, not as an OpenSSL protocol error.
  const std::vector<FaultRow> rows = {
      {"refused while required", [](TlsClient& c) { c.server.send(c.answer(mrim::MRIM_CS_SSL_FAILURE)); },
       "не предлагает"},
      {"another answer", [](TlsClient& c) { c.server.send(c.answer(mrim::MRIM_CS_HELLO_ACK)); }, "не по протоколу"},
      {"a TLS record for the answer",
       [](TlsClient& c) {
         c.server.waitForPackets(1);
         c.server.send(kClientHelloStart);
       },
       "запись TLS"},
      {"garbage after the grant",
       [](TlsClient& c) {
         c.server.send(c.answer(mrim::MRIM_CS_SSL_OK));
         c.server.send(std::string("HTTP/1.1 400 Bad Request\r\n\r\n"));
       },
       "шифрования"},
      {"closed mid-handshake",
       [](TlsClient& c) {
         c.server.send(c.answer(mrim::MRIM_CS_SSL_OK));
         c.server.waitForBytes(45);  // the ClientHello has begun
         c.server.close();
       },
       "закрыл"},
      {"a handshake that trickles",
       [](TlsClient& c) {
         c.server.send(c.answer(mrim::MRIM_CS_SSL_OK));
         // One byte of a server hello every tenth of a second: each step is in time, the whole is not.
         auto last = std::chrono::steady_clock::now();
         size_t next = 0;
         pumpUntil([&] {
           if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100)) {
             last = std::chrono::steady_clock::now();
             c.server.send(Bytes{kClientHelloStart[next % kClientHelloStart.size()]});
             ++next;
           }
           return !c.seen.errors.empty();
         });
       },
       "вовремя"},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    TlsClient c(TTlsSetting::Required);
    c.k.Connect();
    row.serve(c);
    ASSERT_TRUE(pumpUntil([&] { return c.seen.disconnected; }));
    EXPECT_EQ(c.seen.errors, std::vector<int>{client::kErrorTls});
    EXPECT_FALSE(c.seen.connected);
    EXPECT_NE(c.k.TlsFailure().find(row.reasonPart), std::string::npos) << c.k.TlsFailure();
    // Only the request itself went out in the clear: no greeting, no password.
    const Bytes sent = c.server.received();
    ASSERT_GE(sent.size(), 44u);
    const std::string clear(sent.begin() + 44, sent.end());
    EXPECT_EQ(clear.find("secret-password"), std::string::npos);
    Bytes rest(sent.begin() + 44, sent.end());
    for (const ReceivedPacket& p : splitPackets(rest)) EXPECT_NE(p.header.MsgType, mrim::MRIM_CS_HELLO);
  }
}

TEST(TlsFaults, PreferredGoesOnInTheClearAfterARefusalButNotOnceTheServerHasGivenTls) {
  {
    TlsClient c(TTlsSetting::Preferred);
    c.k.Connect();
    c.server.send(c.answer(mrim::MRIM_CS_SSL_FAILURE));
    const std::vector<ReceivedPacket> packets = c.server.waitForPackets(2);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_HELLO);
    EXPECT_GT(packets[1].header.Seq, packets[0].header.Seq);
    EXPECT_TRUE(c.seen.connected);
    EXPECT_NE(c.seen.refusal.find("не предлагает"), std::string::npos);
    EXPECT_TRUE(c.seen.errors.empty());
  }
  {
    TlsClient c(TTlsSetting::Preferred);
    c.k.TlsExpected = true;
    c.k.Connect();
    c.server.send(c.answer(mrim::MRIM_CS_SSL_FAILURE));
    ASSERT_TRUE(pumpUntil([&] { return c.seen.disconnected; }));
    EXPECT_EQ(c.seen.errors, std::vector<int>{client::kErrorTls});
    EXPECT_NE(c.k.TlsFailure().find("перестал предлагать"), std::string::npos);
    EXPECT_EQ(c.server.received().size(), 44u);
  }
}

TEST(TlsFaults, OffSendsTheGreetingFirstAsBefore) {
  TlsClient c(TTlsSetting::Off);
  c.k.Connect();
  const std::vector<ReceivedPacket> packets = c.server.waitForPackets(1);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
}

}  // namespace
