// A redirector that refuses, sends garbage, sends no line feed, sends a megabyte or nothing at all.
// The component's query never takes such an answer for a server address, reports only what the
// table of error codes says, and its worker always ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "client/client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

struct Outcome {
  bool received = false;        // OnRecievedHost
  int errors = 0;               // OnError
  int requestErrors = 0;        // OnErrorRequestHost
  uint8_t code = 0;             // FErrorCode afterwards
  bool fromRedirector = false;  // ErrorFromRedirector() inside OnError
};

// Runs one redirector query against `port`; `serve` runs on the test's thread once the redirector
// has accepted (when `redirector` is given). Waits until the query's worker has ended.
Outcome query(TKestrix& k, uint16_t port, LoopbackServer* redirector = nullptr,
              const std::function<void()>& serve = {}) {
  Outcome out;
  // Workers of earlier tests end first, so the count below is this query's alone.
  EXPECT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; }));
  k.MRIMHost = "127.0.0.1";
  k.MRIMPort = port;
  k.OnRecievedHost = [&](TObject*) { out.received = true; };
  k.OnError = [&](TObject*) {
    ++out.errors;
    out.fromRedirector = k.ErrorFromRedirector();
  };
  k.OnErrorRequestHost = [&](TObject*) { ++out.requestErrors; };
  k.RequestHost();
  if (redirector) {
    EXPECT_TRUE(redirector->waitForConnection());
    serve();
  }
  EXPECT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; })) << "the redirector worker did not end";
  out.code = k.FErrorCode;
  return out;
}

struct Answer {
  const char* name;
  std::string bytes;
};

class RedirectorAnswers : public ::testing::TestWithParam<Answer> {};

TEST_P(RedirectorAnswers, AreNotTakenForAnAddress) {
  LoopbackServer redirector;
  TKestrix k;
  const std::string answer = GetParam().bytes;
  // From a thread of its own: a large answer fills the socket while the client reads only its start.
  std::thread sender;
  const Outcome out = query(k, redirector.port(), &redirector, [&] {
    sender = std::thread([&] {
      redirector.send(answer);
      redirector.close();
    });
  });
  sender.join();
  EXPECT_FALSE(out.received);
  EXPECT_FALSE(k.FHostReceived);
  EXPECT_EQ(out.requestErrors, 0);
  // A megabyte is more than an answer may be: code 4; a close without a byte is code 3; both said
  // to come from the redirector's answer. Everything else is silently not an answer.
  if (answer.size() > 4096 || answer.empty()) {
    EXPECT_EQ(out.errors, 1);
    EXPECT_EQ(out.code, answer.empty() ? client::kErrorEmptyRedirectorAnswer : client::kErrorPacketNotWhole);
    EXPECT_TRUE(out.fromRedirector);
    EXPECT_FALSE(k.ErrorFromRedirector());  // only while the event runs
  } else {
    EXPECT_EQ(out.errors, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Bad, RedirectorAnswers,
                         ::testing::Values(Answer{"garbage", std::string("\x01\xfe\xff garbage \x7f\n", 14)},
                                           Answer{"no_line_feed", "127.0.0.1:2041"}, Answer{"nothing", ""},
                                           Answer{"no_colon", "127.0.0.1 2041\n"},
                                           Answer{"megabyte", std::string(1 << 20, 'A')}),
                         [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

TEST(RedirectorFaults, ValidAnswerIsTaken) {
  LoopbackServer redirector;
  TKestrix k;
  const Outcome out =
      query(k, redirector.port(), &redirector, [&] { redirector.send(std::string("127.0.0.1:2041\n")); });
  EXPECT_TRUE(out.received);
  EXPECT_EQ(k.Host, "127.0.0.1");
  EXPECT_EQ(k.Port, 2041);
}

TEST(RedirectorFaults, RefusedConnectionIsReportedAsCode2) {
  TKestrix k;
  k.Host = "192.0.2.1";
  k.Port = 443;
  const Outcome out = query(k, LoopbackServer::unusedPort());
  EXPECT_EQ(out.requestErrors, 1);
  EXPECT_EQ(out.code, client::kErrorNotConnected);
  EXPECT_FALSE(out.received);
  EXPECT_EQ(k.Host, "192.0.2.1");  // the session address is left alone
  EXPECT_EQ(k.Port, 443);
}

// The error handler may destroy the component: what the redirector's read does afterwards leaves it
// alone (the sanitizer builds see any touch).
TEST(RedirectorFaults, ComponentDestroyedByTheRedirectorErrorIsNotTouched) {
  LoopbackServer redirector;
  auto k = std::make_unique<TKestrix>();
  k->MRIMHost = "127.0.0.1";
  k->MRIMPort = redirector.port();
  int errors = 0;
  k->OnError = [&](TObject*) {
    ++errors;
    k.reset();
  };
  k->RequestHost();
  ASSERT_TRUE(redirector.waitForConnection());
  // More than one read takes: code 4.
  redirector.send(std::string(8192, 'A'));
  EXPECT_TRUE(pumpUntil([&] { return !k && platform::TThread::RunningCount() == 0; }));
  EXPECT_EQ(errors, 1);
}

}  // namespace
