// The redirector query: valid and invalid answers, the error codes 1 to 4 and what is left alone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/client.h"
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
    k.MRIMPort = redirector.Port();
    k.OnRequestHost = [this](TObject*) {
      events.push_back("request, connections " + std::to_string(redirector.ConnectionCount()));
    };
    k.OnRecievedHost = [this](TObject*) { events.push_back("received " + k.Host + ":" + std::to_string(k.Port)); };
    k.OnError = [this](TObject*) { events.push_back("error " + std::to_string(k.FErrorCode)); };
    k.OnErrorRequestHost = [this](TObject*) { events.push_back("request error " + std::to_string(k.FErrorCode)); };
    k.OnDisconnect = [this](TObject*) { events.push_back("disconnect"); };
  }
  // Answers connection `index` and waits until the worker has handled it and closed.
  bool Answer(const std::string& text, int index) {
    if (!redirector.WaitForConnection(index)) return false;
    redirector.Send(text, index);
    return redirector.WaitForPeerClose(index);
  }
};

TEST(Redirector, ValidAnswerIsStoredAndReported) {
  Redirect r;
  r.k.RequestHost();
  ASSERT_TRUE(r.Answer("127.0.0.1:2041\n", 0));
  ASSERT_TRUE(PumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events, (std::vector<std::string>{"request, connections 0", "received 127.0.0.1:2041"}));
  EXPECT_TRUE(r.k.FHostReceived);
  EXPECT_EQ(r.k.FStatus, OffLine);
  EXPECT_EQ(r.k.CurrentSocket(), nullptr);  // the redirector worker is held by nobody
}

TEST(Redirector, AnswerIsCutAtTheFirstZeroByte) {
  Redirect r;
  r.k.RequestHost();
  ASSERT_TRUE(r.Answer(std::string("10.1.2.3:443\n\0garbage", 22), 0));
  ASSERT_TRUE(PumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events.back(), "received 10.1.2.3:443");
}

TEST(Redirector, LaterAnswerLeavesItsValuesAndAnInvalidOneRaisesNothing) {
  Redirect r;
  r.k.RequestHost();
  r.k.RequestHost();  // two independent workers
  ASSERT_TRUE(r.Answer("10.0.0.1:2041\n", 0));
  ASSERT_TRUE(PumpUntil([&] { return r.k.FHostReceived; }));
  ASSERT_TRUE(r.Answer("10.0.0.2:2042", 1));  // no line feed: not valid
  ASSERT_TRUE(PumpUntil([&] { return !r.k.FHostReceived; }));
  PumpFor(20);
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
  ASSERT_TRUE(r.Answer(std::string(5000, '1'), 0));
  ASSERT_TRUE(PumpUntil([&] { return r.events.size() == 2; }));
  EXPECT_EQ(r.events.back(), "error 4");
  EXPECT_FALSE(r.k.FHostReceived);
  EXPECT_EQ(r.k.Host, "");
}

TEST(Redirector, NothingWaitingIsCodeThree) {
  TKestrix k;
  std::vector<int> errors;
  k.OnError = [&](TObject*) { errors.push_back(k.FErrorCode); };
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto worker = TClientSocket::Create();  // never started: its socket is the pair's end
  worker->FSocket = fds[0];
  KestrixTestAccess::RedirectorRead(k, worker.get());
  EXPECT_EQ(errors, std::vector<int>{client::kErrorEmptyRedirectorAnswer});
  EXPECT_TRUE(worker->Terminated());

  TObject notAWorker;
  KestrixTestAccess::RedirectorRead(k, &notAWorker);
  EXPECT_EQ(errors.size(), 1u);
  ::close(fds[1]);
}

TEST(Redirector, RefusedIsReportedAsARequestErrorOnly) {
  Redirect r;
  r.k.MRIMPort = LoopbackServer::UnusedPort();
  r.k.SetStatus(OnLine);
  r.k.RequestHost();
  ASSERT_TRUE(PumpUntil([&] { return r.events.size() == 2; }));
  PumpFor(20);
  EXPECT_EQ(r.events.back(), "request error 2");
  EXPECT_EQ(r.events.size(), 2u);  // no OnError, and its disconnect has no target
  EXPECT_EQ(r.k.FStatus, OnLine);
}

TEST(Redirector, ClosingWithoutAnAnswerRaisesNothing) {
  Redirect r;
  r.k.RequestHost();
  ASSERT_TRUE(r.redirector.WaitForConnection(0));
  const int running = platform::TThread::RunningCount();
  r.redirector.Close(0);
  ASSERT_TRUE(r.redirector.WaitForPeerClose(0));
  ASSERT_TRUE(PumpUntil([&] { return platform::TThread::RunningCount() < running; }));
  EXPECT_EQ(r.events.size(), 1u);
}

TEST(Redirector, AnswerAfterTheComponentIsGoneStopsTheWorker) {
  LoopbackServer redirector;
  auto k = std::make_unique<TKestrix>();
  k->MRIMHost = "127.0.0.1";
  k->MRIMPort = redirector.Port();
  k->RequestHost();
  ASSERT_TRUE(redirector.WaitForConnection(0));
  k.reset();
  redirector.Send(std::string("10.0.0.1:2041\n"), 0);
  // Nobody takes the answer; the worker must still end instead of reporting it forever.
  EXPECT_TRUE(redirector.WaitForPeerClose(0));
}

}  // namespace
