/*
 * Runs the line-reading client against a loopback server on this machine. SetActive starts the
 * connection, ReadLine returns text up to the line feed, and Disconnect clears both states.
 */
#include "platform/tcp_client.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_server.h"

using testsupport::LoopbackServer;

namespace {

TEST(TTcpClient, ReadsOneLineWithoutItsLineFeed) {
  LoopbackServer server;
  platform::TTcpClient probe;
  probe.RemoteHost = "127.0.0.1";
  probe.RemotePort = server.port();
  probe.SetActive(true);
  ASSERT_TRUE(probe.Connected());
  ASSERT_TRUE(server.waitForConnection(0));
  server.send(std::string("127.0.0.1:2041\nrest"));
  EXPECT_EQ(probe.ReadLine(), "127.0.0.1:2041");
  probe.Disconnect();
  EXPECT_FALSE(probe.Connected());
  EXPECT_FALSE(probe.Active());
}

TEST(TTcpClient, BoundedWaitsForAMissingLineAndARefusedConnection) {
  LoopbackServer server;
  platform::TTcpClient probe;
  probe.RemoteHost = "127.0.0.1";
  probe.RemotePort = server.port();
  // Keeps the test short: no line feed ever comes, so ReadLine has to give up by itself and return
  // what has arrived.
  probe.TimeoutMs = 100;
  probe.SetActive(true);
  ASSERT_TRUE(probe.Connected());
  ASSERT_TRUE(server.waitForConnection(0));
  server.send(std::string("no line feed"));
  EXPECT_EQ(probe.ReadLine(), "no line feed");

  platform::TTcpClient refused;
  refused.RemoteHost = "127.0.0.1";
  refused.RemotePort = LoopbackServer::unusedPort();
  refused.SetActive(true);
  // A refused connection still leaves Active true, so Connected is the one that tells whether
  // there is a peer.
  EXPECT_TRUE(refused.Active());
  EXPECT_FALSE(refused.Connected());
  EXPECT_EQ(refused.ReadLine(), "");
}

}  // namespace
