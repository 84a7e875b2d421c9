#include <gtest/gtest.h>

#include "platform/tcp_client.h"
#include "tests/support/loopback_server.h"

using testsupport::LoopbackServer;

namespace {

TEST(TTcpClient, ReadsOneLineWithoutItsLineFeed) {
  LoopbackServer server;
  platform::TTcpClient probe;
  probe.RemoteHost = "127.0.0.1";
  probe.RemotePort = server.Port();
  probe.SetActive(true);
  ASSERT_TRUE(probe.Connected());
  ASSERT_TRUE(server.WaitForConnection(0));
  server.Send(std::string("127.0.0.1:2041\nrest"));
  EXPECT_EQ(probe.ReadLine(), "127.0.0.1:2041");
  probe.Disconnect();
  EXPECT_FALSE(probe.Connected());
  EXPECT_FALSE(probe.Active());
}

TEST(TTcpClient, BoundedWaitsForAMissingLineAndARefusedConnection) {
  LoopbackServer server;
  platform::TTcpClient probe;
  probe.RemoteHost = "127.0.0.1";
  probe.RemotePort = server.Port();
  probe.TimeoutMs = 100;
  probe.SetActive(true);
  ASSERT_TRUE(probe.Connected());
  ASSERT_TRUE(server.WaitForConnection(0));
  server.Send(std::string("no line feed"));
  EXPECT_EQ(probe.ReadLine(), "no line feed");

  platform::TTcpClient refused;
  refused.RemoteHost = "127.0.0.1";
  refused.RemotePort = LoopbackServer::UnusedPort();
  refused.SetActive(true);
  EXPECT_TRUE(refused.Active());
  EXPECT_FALSE(refused.Connected());
  EXPECT_EQ(refused.ReadLine(), "");
}

}  // namespace
