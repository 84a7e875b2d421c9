/*
 * Runs one client session against a loopback server: greeting, login, one incoming message with
 * its receipt, then a disconnect. The client's handlers send the hello and the login, while the
 * test body plays the server's side and checks each packet. waitForPackets gives the whole list
 * received so far, so the indexes 0, 1 and 2 run on through the session.
 */
#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

TEST(SessionSmoke, GreetsLogsInAndReceivesAMessage) {
  LoopbackServer server;
  TKestrix k;
  k.Host = server.address();
  k.Port = server.port();
  k.Mail = "user@example.com";
  k.PassWord = "secret";
  k.SendMessageRecvOk = true;
  int hello = 0, ok = 0;
  std::string got;
  k.OnConnect = [&](TObject*) { k.SendHello(); };
  k.OnHello = [&](TObject*) {
    ++hello;
    k.SendLogin();
  };
  k.OnSuccesAuthorize = [&](TObject*) { ++ok; };
  k.OnMessage = [&](TObject*, Cardinal, std::string from, std::string text, bool) { got = from + ":" + text; };
  k.Connect();
  auto packets = server.waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.MsgType, mrim::MRIM_CS_HELLO);
  EXPECT_EQ(packets[0].raw.size(), 44u);
  server.send(packetOf(protocol::HelloAck{30}));
  packets = server.waitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].header.MsgType, mrim::MRIM_CS_LOGIN2);
  EXPECT_EQ(packets[1].header.Seq, 1u);
  // The ack gives seconds and the timer runs in milliseconds: 30 becomes 30000.
  EXPECT_EQ(k.Window().TimerInterval(1), 30000);
  server.send(concat({Packet(mrim::MRIM_CS_LOGIN_ACK), packetOf(protocol::MessageAck{77, 0, "a@b.c", "hi", " ", {}})}));
  ASSERT_TRUE(pumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(got, "a@b.c:hi");
  packets = server.waitForPackets(3);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[2].header.MsgType, mrim::MRIM_CS_MESSAGE_RECV);
  // The receipt's header carries the message's id, 77, not the client's next number, which would
  // be 2.
  EXPECT_EQ(packets[2].header.Seq, 77u);
  bool down = false;
  k.OnDisconnect = [&](TObject*) { down = true; };
  k.Disconnect();
  ASSERT_TRUE(pumpUntil([&] { return down; }));
  EXPECT_FALSE(k.Connected());
}
