// What a delivery status 0 from the local service is worth: a message written to its recipient's
// socket is kept until the recipient's client acknowledges it or signs off after reading it, and
// comes again at the next sign-in, with its id, when the session ends any other way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/robustness/service_on_a_clock.h"
#include "tools/localserver/codes.h"

using namespace servicetest;
using namespace testsupport;

namespace {

std::map<uint32_t, uint32_t> statusesBySeq(const std::vector<ReceivedPacket>& packets) {
  std::map<uint32_t, uint32_t> statuses;
  for (const auto& p : ofType(packets, mrim::MRIM_CS_MESSAGE_STATUS))
    if (const auto status = p.as<protocol::MessageStatus>()) statuses[p.header.Seq] = status->status;
  return statuses;
}

// The ids of the messages among `packets`.
std::vector<uint32_t> messageIds(const std::vector<ReceivedPacket>& packets) {
  std::vector<uint32_t> ids;
  for (const auto& p : ofType(packets, mrim::MRIM_CS_MESSAGE_ACK))
    if (const auto message = p.as<protocol::MessageAck>()) ids.push_back(message->msgId);
  return ids;
}

}  // namespace

TEST(ServiceDelivery, AMessageReportedDeliveredIsKeptUntilItsRecipientHasReadIt) {
  // Mend: a message written to a recipient who then vanishes without reading it is not lost: it
  // waits for the next sign-in, with the id it was first sent with.
  enum class End { Reset, Close, SignOff };
  const struct {
    const char* name;
    bool reads;
    bool acknowledges;
    End end;
    bool comesAgain;
  } cases[] = {
      {"killed before reading", false, false, End::Reset, true},
      {"acknowledged, then killed with a typing notice unread", true, true, End::Reset, false},
      {"read everything and closed without receipts", true, false, End::Close, false},
      {"read everything and signed off without receipts", true, false, End::SignOff, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceOnAClock service;
    const size_t alice = service.connect();
    service.signIn(alice, kAlice);
    const size_t bob = service.connect();
    service.signIn(bob, kBob);
    service.received(bob);
    service.send(alice, message(7, kBob, "kept"));
    ASSERT_EQ(statusesBySeq(service.received(alice))[7], localserver::kMessageDelivered);
    if (c.reads) {
      const std::vector<uint32_t> ids = messageIds(service.received(bob));
      ASSERT_EQ(ids.size(), 1u);
      if (c.acknowledges) service.send(bob, packetOf(protocol::MessageRecv{kAlice, ids[0]}));
    }
    if (c.end == End::Reset) {
      service.send(alice, message(8, kBob, "", mrim::MESSAGE_FLAG_NOTIFY));
      service.close(bob);
    } else if (c.end == End::Close) {
      service.close(bob);
    } else {
      service.send(bob, packetOf(protocol::ChangeStatus{mrim::STATUS_OFFLINE, {}, 0}));
    }
    ASSERT_EQ(service.server().count().signedIn, 1u);
    EXPECT_EQ(service.server().count().unacknowledged, 0u);

    const size_t again = service.connect();
    service.signIn(again, kBob);
    auto mails = ofType(service.received(again), mrim::MRIM_CS_OFFLINE_MESSAGE_ACK);
    ASSERT_EQ(mails.size(), c.comesAgain ? 1u : 0u);
    if (c.comesAgain) {
      const auto stored = mails[0].as<protocol::OfflineMessageAck>();
      ASSERT_TRUE(stored);
      const std::string& mail = stored->message;
      EXPECT_NE(mail.find("\r\nX-MRIM-Message-Id: "), std::string::npos) << mail;
    }
  }
}

TEST(ServiceDelivery, KeptMessagesAreBoundedAndOnlyMatchingReceiptsCount) {
  // Mend: only a receipt that names a message the session was sent counts in "stats receipts".
  localserver::Config config = ServiceOnAClock::defaultConfig();
  config.maxUnacknowledged = 3;
  ServiceOnAClock service(config);
  const size_t alice = service.connect();
  service.signIn(alice, kAlice);
  const size_t bob = service.connect();
  service.signIn(bob, kBob);
  service.received(alice);
  for (uint32_t seq = 1; seq <= 5; ++seq) service.send(alice, message(seq, kBob, "m" + std::to_string(seq)));
  EXPECT_EQ(statusesBySeq(service.received(alice)),
            (std::map<uint32_t, uint32_t>{{1, localserver::kMessageDelivered},
                                          {2, localserver::kMessageDelivered},
                                          {3, localserver::kMessageDelivered},
                                          {4, localserver::kMessageLimitExceeded},
                                          {5, localserver::kMessageLimitExceeded}}));
  const std::vector<uint32_t> ids = messageIds(service.received(bob));
  ASSERT_EQ(ids.size(), 3u);

  service.send(bob, packetOf(protocol::MessageRecv{kAlice, ids[2] + 100}));  // no such message
  service.send(bob, packetOf(protocol::MessageRecv{kBob, ids[0]}));          // not its sender
  EXPECT_EQ(service.server().count().receipts, 0u);
  service.send(bob, packetOf(protocol::MessageRecv{kAlice, ids[0]}));
  service.send(bob, packetOf(protocol::MessageRecv{kAlice, ids[0]}));  // twice
  EXPECT_EQ(service.server().count().receipts, 1u);
  EXPECT_EQ(service.server().count().unacknowledged, 2u);
  service.send(alice, message(6, kBob, "room again"));
  EXPECT_EQ(statusesBySeq(service.received(alice))[6], localserver::kMessageDelivered);
}
