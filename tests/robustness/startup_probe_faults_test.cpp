// The start-up probe against a redirector that refuses, sends garbage, sends no line feed, sends a
// megabyte or stalls: the start never hangs beyond the probe's bounded wait, a line that is not an
// address changes nothing, and a bad port text is the conversion error the user is shown.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/str_to_int.h"
#include "startup/startup.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

struct ProbeCase {
  const char* name;
  std::string answer;
  bool close;  // the redirector closes after its answer (else it stalls)
  std::string expectLine;
};

class StartupProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(StartupProbe, TakesOnlyAnAddressAndNeverHangs) {
  const ProbeCase& c = GetParam();
  LoopbackServer redirector;
  platform::TTcpClient probe;
  probe.RemoteHost = redirector.address();
  probe.RemotePort = redirector.port();
  probe.TimeoutMs = 300;
  probe.SetActive(true);
  ASSERT_TRUE(probe.Connected());
  ASSERT_TRUE(redirector.waitForConnection());
  // The answer goes out from a thread of its own: the probe reads on this thread, blocking.
  std::thread answer([&] {
    redirector.send(c.answer);
    if (c.close) redirector.close();
  });
  const std::string line = probe.ReadLine();
  probe.Disconnect();
  answer.join();
  EXPECT_EQ(line, c.expectLine);

  TKestrix k;
  k.Host = "design.host";
  k.Port = 443;
  EXPECT_TRUE(startup::applyRedirectorLine(k, line).isEmpty());
  EXPECT_EQ(k.Host, "design.host");
  EXPECT_EQ(k.Port, 443);
}

INSTANTIATE_TEST_SUITE_P(Bad, StartupProbe,
                         ::testing::Values(ProbeCase{"garbage", std::string("\x01\xfe garbage\n", 11), true,
                                                     std::string("\x01\xfe garbage", 10)},
                                           ProbeCase{"nothing", "", true, ""},
                                           ProbeCase{"no_colon_no_line_feed", "127.0.0.1 2041", true, "127.0.0.1 2041"},
                                           ProbeCase{"stall_without_line_feed", "127.0.0", false, "127.0.0"},
                                           ProbeCase{"megabyte", std::string(1 << 20, 'A'), true,
                                                     std::string(4096, 'A')}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(StartupProbeFaults, RefusedRedirectorGivesAnEmptyLine) {
  platform::TTcpClient probe;
  probe.RemoteHost = "127.0.0.1";
  probe.RemotePort = LoopbackServer::unusedPort();
  probe.TimeoutMs = 300;
  TKestrix k;
  k.Host = "design.host";
  EXPECT_EQ(startup::probeRedirector(probe), "");
  EXPECT_TRUE(startup::applyRedirectorLine(k, "").isEmpty());
  EXPECT_EQ(k.Host, "design.host");
}

TEST(StartupProbeFaults, BadPortTextIsTheConversionError) {
  for (const std::string line : {"a:b:5", "192.0.2.10:2041\r", "h:", "h:99999999999"}) {
    TKestrix k;
    k.Port = 443;
    try {
      startup::applyRedirectorLine(k, line);
      ADD_FAILURE() << "no error for " << line;
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + line.substr(line.find(':') + 1) + "' is not a valid integer value");
    }
    EXPECT_EQ(k.Port, 443) << line;
  }
}

}  // namespace
