// The redirector query: valid and invalid answers, the error codes 1 to 4 and what is left alone.
#include <gtest/gtest.h>

#include "client/client.h"
#include "tests/support/full_backlog.h"
#include "tests/support/kestrix_access.h"
#include "tests/support/loopback_server.h"
#include "tests/support/pump.h"

using namespace testsupport;

namespace {

struct Redirect {
  LoopbackServer redirector;
  TKestrix k;
  std::vector<std::string> events;
  Redirect() {
    k.MRIMHost = "127.0.0.1";
    k.MRIMPort = redirector.port();
    k.OnRequestHost = [this](TObject*) {
      events.push_back("request, connections " + std::to_string(redirector.connectionCount()));
    };
    k.OnRecievedHost = [this](TObject*) { events.push_back("received " + k.Host + ":" + std::to_string(k.Port)); };
    k.OnError = [this](TObject*) { events.push_back("error " + std::to_string(k.FErrorCode)); };
    k.OnErrorRequestHost = [this](TObject*) { events.push_back("request error " + std::to_string(k.FErrorCode)); };
    k.OnDisconnect = [this](TObject*) { events.push_back("disconnect"); };
  }
  // Answers connection `index` and waits until the worker has handled it and closed.
  bool answer(const std::string& text, int index) {
    if (!redirector.waitForConnection(index)) return false;
    redirector.send(text, index);
    return redirector.waitForPeerClose(index);
  }
};

TEST(Redirector, ValidAnswerIsStoredAndReported) {
  Redirect r;
  r.k.RequestHost();
  ASSERT_TRUE(r.answer("127.0.0.1:2041\n", 0));
  ASSERT_TRUE(pumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events, (std::vector<std::string>{"request, connections 0", "received 127.0.0.1:2041"}));
  EXPECT_TRUE(r.k.FHostReceived);
  EXPECT_EQ(r.k.FStatus, OffLine);
  EXPECT_EQ(r.k.CurrentSocket(), nullptr);  // the redirector worker is held by nobody
}

TEST(Redirector, AnswerIsCutAtTheFirstZeroByte) {
  Redirect r;
  r.k.RequestHost();
  ASSERT_TRUE(r.answer(std::string("10.1.2.3:443\n\0garbage", 22), 0));
  ASSERT_TRUE(pumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events.back(), "received 10.1.2.3:443");
}

TEST(Redirector, LaterAnswerLeavesItsValuesAndAnInvalidOneRaisesNothing) {
  Redirect r;
  r.k.RequestHost();
  r.k.RequestHost();  // two independent workers
  ASSERT_TRUE(r.answer("10.0.0.1:2041\n", 0));
  ASSERT_TRUE(pumpUntil([&] { return r.k.FHostReceived; }));
  ASSERT_TRUE(r.redirector.waitForConnection(1));
  r.redirector.send(std::string("10.0.0.2:2042"), 1);  // no line feed: not valid
  r.redirector.close(1);
  ASSERT_TRUE(pumpUntil([&] { return !r.k.FHostReceived; }));
  pumpFor(20);
  // The second request's event may come after the first worker has connected.
  ASSERT_EQ(r.events.size(), 3U);
  EXPECT_EQ(r.events[0], "request, connections 0");
  EXPECT_TRUE(r.events[1] == "request, connections 0" || r.events[1] == "request, connections 1") << r.events[1];
  EXPECT_EQ(r.events[2], "received 10.0.0.1:2041");
  EXPECT_FALSE(r.k.FHostReceived);
  EXPECT_EQ(r.k.Host, "10.0.0.2");
  EXPECT_EQ(r.k.Port, 2042);
}

TEST(Redirector, AnswerLongerThanALineIsCodeFour) {
  Redirect r;
  r.k.RequestHost();
  ASSERT_TRUE(r.answer(std::string(5000, '1'), 0));
  ASSERT_TRUE(pumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events.back(), "error 4");
  EXPECT_FALSE(r.k.FHostReceived);
  EXPECT_EQ(r.k.Host, "");
}

// Mend: a redirector that closes without sending a byte is told as code 3, through the worker's
// own read of the end of the stream.
TEST(Redirector, ClosingWithoutAByteIsCodeThree) {
  Redirect r;
  bool fromRedirector = false;
  r.k.OnError = [&](TObject*) {
    r.events.push_back("error " + std::to_string(r.k.FErrorCode));
    fromRedirector = r.k.ErrorFromRedirector();
  };
  r.k.RequestHost();
  ASSERT_TRUE(r.redirector.waitForConnection(0));
  r.redirector.close(0);
  ASSERT_TRUE(pumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events.back(), "error 3");
  EXPECT_TRUE(fromRedirector);
  EXPECT_EQ(r.k.RedirectorQueries(), 0u);

  TObject notAWorker;
  KestrixTestAccess::redirectorRead(r.k, &notAWorker);
  EXPECT_EQ(r.events.size(), 2u);
}

// Mend: an answer that arrives in pieces is read up to its line feed instead of being judged by
// its first piece.
TEST(Redirector, AnswerInTwoPiecesIsReadUpToTheLineFeed) {
  Redirect r;
  r.k.RequestHost();
  ASSERT_TRUE(r.redirector.waitForConnection(0));
  r.redirector.send(std::string("127.0.0."), 0);
  pumpFor(100);  // the worker hands the first piece over on its own
  r.redirector.send(std::string("1:2041\n"), 0);
  ASSERT_TRUE(pumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events.back(), "received 127.0.0.1:2041");
}

// Mend: a redirector that never answers (whole) ends its query within RedirectorTimeout: each
// attempt reports why and leaves no worker thread and no socket behind.
TEST(Redirector, SilentRedirectorEndsEveryQueryAtItsBound) {
  struct Case {
    const char* name;
    std::string sent;
    const char* event;
  };
  const Case cases[] = {{"nothing", "", "error 3"}, {"part-of-a-line", "127.0.0.1:20", "error 4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Redirect r;
    r.k.RedirectorTimeout = 200;
    ASSERT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; }));
    const int sockets = TClientSocket::OpenSocketCount();
    for (int attempt = 0; attempt < 3; ++attempt) {
      r.k.RequestHost();
      ASSERT_TRUE(r.redirector.waitForConnection(attempt));
      if (!c.sent.empty()) r.redirector.send(c.sent, attempt);
      ASSERT_TRUE(pumpUntil([&] { return r.events.size() == 2u * (attempt + 1); }));
      EXPECT_EQ(r.events.back(), c.event);
      EXPECT_TRUE(r.redirector.waitForPeerClose(attempt));
    }
    EXPECT_EQ(r.k.RedirectorQueries(), 0u);
    EXPECT_TRUE(pumpUntil(
        [&] { return platform::TThread::RunningCount() == 0 && TClientSocket::OpenSocketCount() == sockets; }));
  }
}

// Mend: a redirector whose connection is never made is given up at RedirectorTimeout as not
// reached, and the component's destruction ends a query that is still connecting.
TEST(Redirector, UnfinishedConnectEndsAtTheBoundOrWithTheComponent) {
  FullBacklogListener busy;
  ASSERT_TRUE(busy.full());
  ASSERT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; }));
  {
    TKestrix k;
    std::vector<std::string> events;
    k.OnErrorRequestHost = [&](TObject*) { events.push_back("request error " + std::to_string(k.FErrorCode)); };
    k.OnError = [&](TObject*) { events.push_back("error"); };
    k.MRIMHost = "127.0.0.1";
    k.MRIMPort = busy.port();
    k.ConnectTimeout = 0;
    k.RedirectorTimeout = 200;
    k.RequestHost();
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    // A loaded kernel may still complete a connection to the full queue: then the same bound ends
    // the query as a redirector that says nothing.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0] == "request error 2" || events[0] == "error") << events[0];
    EXPECT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; }));

    k.RedirectorTimeout = 0;
    k.RequestHost();
    EXPECT_EQ(k.RedirectorQueries(), 1u);
  }
  EXPECT_TRUE(pumpUntil([] { return platform::TThread::RunningCount() == 0; }));
}

TEST(Redirector, RefusedIsReportedAsARequestErrorOnly) {
  Redirect r;
  r.k.MRIMPort = LoopbackServer::unusedPort();
  r.k.SetStatus(OnLine);
  r.k.RequestHost();
  ASSERT_TRUE(pumpUntil([&] { return r.events.size() == 2; }));
  pumpFor(20);
  EXPECT_EQ(r.events.back(), "request error 2");
  EXPECT_EQ(r.events.size(), 2u);  // no OnError, and its disconnect has no target
  EXPECT_EQ(r.k.FStatus, OnLine);
}

TEST(Redirector, AnswerAfterTheComponentIsGoneStopsTheWorker) {
  LoopbackServer redirector;
  auto k = std::make_unique<TKestrix>();
  k->MRIMHost = "127.0.0.1";
  k->MRIMPort = redirector.port();
  k->RequestHost();
  ASSERT_TRUE(redirector.waitForConnection(0));
  k.reset();
  redirector.send(std::string("10.0.0.1:2041\n"), 0);
  // Nobody takes the answer; the worker must still end instead of reporting it forever.
  EXPECT_TRUE(redirector.waitForPeerClose(0));
}

}  // namespace
