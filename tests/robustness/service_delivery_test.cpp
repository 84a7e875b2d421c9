// What a delivery status 0 from the local service is worth: a message written to its recipient's
// socket is kept until the recipient's client acknowledges it or signs off after reading it, and
// comes again at the next sign-in, with its id, when the session ends any other way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/mrim.h"
#include "tests/robustness/service_on_a_clock.h"
#include "tools/localserver/codes.h"

using servicetest::Message;
using servicetest::OfType;
using servicetest::ServiceOnAClock;
using testsupport::Packet;
using testsupport::ReceivedPacket;

namespace {

const std::string kAlice = "alice@kestrix.test";
const std::string kBob = "bob@kestrix.test";

std::map<uint32_t, uint32_t> StatusesBySeq(const std::vector<ReceivedPacket>& packets) {
  std::map<uint32_t, uint32_t> statuses;
  for (auto p : OfType(packets, mrim::MRIM_CS_MESSAGE_STATUS)) statuses[p.header.Seq] = p.UL();
  return statuses;
}

// The ids of the messages among `packets`.
std::vector<uint32_t> MessageIds(const std::vector<ReceivedPacket>& packets) {
  std::vector<uint32_t> ids;
  for (auto p : OfType(packets, mrim::MRIM_CS_MESSAGE_ACK)) ids.push_back(p.UL());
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
    const size_t alice = service.Connect();
    service.SignIn(alice, kAlice);
    const size_t bob = service.Connect();
    service.SignIn(bob, kBob);
    service.Received(bob);
    service.Send(alice, Message(7, kBob, "kept"));
    ASSERT_EQ(StatusesBySeq(service.Received(alice))[7], localserver::kMessageDelivered);
    if (c.reads) {
      const std::vector<uint32_t> ids = MessageIds(service.Received(bob));
      ASSERT_EQ(ids.size(), 1u);
      if (c.acknowledges) service.Send(bob, Packet(mrim::MRIM_CS_MESSAGE_RECV).LPS(kAlice).UL(ids[0]));
    }
    if (c.end == End::Reset) {
      service.Send(alice, Message(8, kBob, "", mrim::MESSAGE_FLAG_NOTIFY));
      service.Close(bob);
    } else if (c.end == End::Close) {
      service.Close(bob);
    } else {
      service.Send(bob, Packet(mrim::MRIM_CS_CHANGE_STATUS).UL(mrim::STATUS_OFFLINE));
    }
    ASSERT_EQ(service.Server().Count().signedIn, 1u);
    EXPECT_EQ(service.Server().Count().unacknowledged, 0u);

    const size_t again = service.Connect();
    service.SignIn(again, kBob);
    auto mails = OfType(service.Received(again), mrim::MRIM_CS_OFFLINE_MESSAGE_ACK);
    ASSERT_EQ(mails.size(), c.comesAgain ? 1u : 0u);
    if (c.comesAgain) {
      mails[0].cursor = 8;
      const std::string mail = mails[0].LPS();
      EXPECT_NE(mail.find("\r\nX-MRIM-Message-Id: "), std::string::npos) << mail;
    }
  }
}

TEST(ServiceDelivery, KeptMessagesAreBoundedAndOnlyMatchingReceiptsCount) {
  // Mend: only a receipt that names a message the session was sent counts in "stats receipts".
  localserver::Config config = ServiceOnAClock::DefaultConfig();
  config.maxUnacknowledged = 3;
  ServiceOnAClock service(config);
  const size_t alice = service.Connect();
  service.SignIn(alice, kAlice);
  const size_t bob = service.Connect();
  service.SignIn(bob, kBob);
  service.Received(alice);
  for (uint32_t seq = 1; seq <= 5; ++seq) service.Send(alice, Message(seq, kBob, "m" + std::to_string(seq)));
  EXPECT_EQ(StatusesBySeq(service.Received(alice)),
            (std::map<uint32_t, uint32_t>{{1, localserver::kMessageDelivered},
                                          {2, localserver::kMessageDelivered},
                                          {3, localserver::kMessageDelivered},
                                          {4, localserver::kMessageLimitExceeded},
                                          {5, localserver::kMessageLimitExceeded}}));
  const std::vector<uint32_t> ids = MessageIds(service.Received(bob));
  ASSERT_EQ(ids.size(), 3u);

  service.Send(bob, Packet(mrim::MRIM_CS_MESSAGE_RECV).LPS(kAlice).UL(ids[2] + 100));  // no such message
  service.Send(bob, Packet(mrim::MRIM_CS_MESSAGE_RECV).LPS(kBob).UL(ids[0]));          // not its sender
  EXPECT_EQ(service.Server().Count().receipts, 0u);
  service.Send(bob, Packet(mrim::MRIM_CS_MESSAGE_RECV).LPS(kAlice).UL(ids[0]));
  service.Send(bob, Packet(mrim::MRIM_CS_MESSAGE_RECV).LPS(kAlice).UL(ids[0]));  // twice
  EXPECT_EQ(service.Server().Count().receipts, 1u);
  EXPECT_EQ(service.Server().Count().unacknowledged, 2u);
  service.Send(alice, Message(6, kBob, "room again"));
  EXPECT_EQ(StatusesBySeq(service.Received(alice))[6], localserver::kMessageDelivered);
}
