// A session's bookkeeping lives and ends with it: the next session starts from nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/messages.h"
#include "tests/support/direct_session.h"
#include "tests/support/kestrix_access.h"

using namespace testsupport;

namespace {

// Mend: from the ended session's OnDisconnect on, its id and request lists read empty, and the next
// session credits none of its answers, whatever sequence numbers they carry.
TEST(SessionState, TheNextSessionSeesNothingOfTheOneThatEnded) {
  DirectSession s;
  TKestrix& k = s.kestrix();
  std::vector<std::string> events;
  k.OnSendFailed = [&](TObject*, Cardinal id, const std::string&, TSendFailure) {
    events.push_back("failed " + std::to_string(id));
  };
  k.OnMessageSended = [&](TObject*, Cardinal, Cardinal id, std::string) {
    events.push_back("status " + std::to_string(id));
  };
  k.OnModifyContact = [&](TObject*, Cardinal, Cardinal, std::string email, std::string) {
    events.push_back("modified " + email);
  };
  k.OnAddContact = [&](TObject*, Cardinal, Cardinal, std::string email, std::string) {
    events.push_back("added " + email);
  };
  k.RemoveContact("a@x", "Ann", 20, 0);
  const uint32_t removal = k.Seq() - 1;
  k.AddContact("b@x", "Bob", 0, "");
  const uint32_t addition = k.Seq() - 1;
  k.SendMessage("c@x", "hi");
  const uint32_t message = k.Seq() - 1;
  ASSERT_EQ(s.take().size(), 3u);

  size_t leftAtEnd = SIZE_MAX;
  k.OnDisconnect = [&](TObject*) {
    leftAtEnd = k.IDList().Count() + k.ModifyContactList().Count() + k.AddContactList().Count();
    events.push_back("disconnect");
  };
  KestrixTestAccess::disconnected(k);
  EXPECT_EQ(leftAtEnd, 0u);

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
  std::shared_ptr<TClientSocket> next = TClientSocket::Create();
  next->FSocket = fds[0];
  KestrixTestAccess::attach(k, next);
  EXPECT_EQ(k.SessionPhase(), TSessionPhase::Greeting);
  KestrixTestAccess::markSignedIn(k);
  ASSERT_TRUE(s.inject(
      concat({packetOf(protocol::ModifyContactAck{0}, removal), packetOf(protocol::AddContactAck{0, 30}, addition),
              packetOf(protocol::MessageStatus{0}, message)})));
  EXPECT_EQ(events, (std::vector<std::string>{"failed " + std::to_string(message), "disconnect"}));
  ::close(fds[1]);
}

}  // namespace
